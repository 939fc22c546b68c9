#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "widgets/PanelSelectableTextView.h"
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

// A widget made without a parent is a window until it is put in one: a text view asked for its
// interface then keeps its text, and a pane becomes a plain pane once inside a window.
TEST(WindowAccessibilityTest, AWidgetPutInAWindowLaterIsNoFrame)
{
    WindowAccessibility::install();

    UtilityWindow panel;
    auto* transcript = new PanelSelectableTextView;
    transcript->setPlainText(QStringLiteral("The sign lists the opening hours."));
    auto* pane = new QWidget;
    EXPECT_EQ(roleOf(transcript), QAccessible::EditableText);
    EXPECT_EQ(roleOf(pane), QAccessible::Window);
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(transcript);
    layout->addWidget(pane);

    EXPECT_EQ(roleOf(pane), QAccessible::Client);
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(transcript);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->textInterface(), nullptr);
    EXPECT_EQ(text->textInterface()->text(0, text->textInterface()->characterCount()),
        QStringLiteral("The sign lists the opening hours."));
}
