#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "widgets/UtilityWindow.h"
#include "widgets/WindowAccessibility.h"

namespace {

QAccessible::Role roleOf(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->role() : QAccessible::NoRole;
}

}  // namespace

// Screen readers see the program's windows as frames named by their titles, its dialogs as
// dialogs; Qt's own dialogs and menus, and the widgets inside a window, keep their roles.
TEST(WindowAccessibilityTest, WindowsAreFramesOrDialogs)
{
    WindowAccessibility::install();

    UtilityWindow settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    auto* inside = new QWidget(&settings);
    auto* label = new QLabel(QStringLiteral("General"), &settings);
    QWidget frameless(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    UtilityWindow verification(nullptr, Qt::Dialog);
    QWidget modal(nullptr, Qt::Window);
    modal.setWindowModality(Qt::ApplicationModal);
    QDialog dialog;
    QMessageBox message(QMessageBox::Information, QStringLiteral("Vantorel"), QStringLiteral("Reopen?"));
    QMenu menu;

    struct Case {
        const char* name;
        QWidget* widget;
        QAccessible::Role role;
    };
    const Case cases[] = {
        {"a titled window", &settings, QAccessible::Window},
        {"a frameless panel", &frameless, QAccessible::Window},
        {"a dialog window", &verification, QAccessible::Dialog},
        {"a modal window", &modal, QAccessible::Dialog},
        {"Qt's dialog", &dialog, QAccessible::Dialog},
        {"Qt's message box", &message, QAccessible::AlertMessage},
        {"Qt's menu", &menu, QAccessible::PopupMenu},
        {"a pane inside a window", inside, QAccessible::Client},
        {"a label inside a window", label, QAccessible::StaticText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roleOf(c.widget), c.role) << c.name;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&settings)->text(QAccessible::Name), QStringLiteral("Settings"));
}
