// Every window the delegate shows, and its menus, laid out in the interface language and at the
// scale this process runs with (CTest runs it once per language and scale: the interface
// language is fixed for a launch). A text that does not fit its control, runs into another or
// out of its window, or shows an "&" as a mnemonic, fails the test by name.
#include <algorithm>
#include <memory>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "conversations/history/ConversationHistoryBrowserController.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "settings/AboutWindow.h"
#include "settings/ScreenRecordingPermissionWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "widgets/InterfaceAppearance.h"

namespace {

// Room a menu keeps between its longest text (a shortcut, usually) and its right edge.
constexpr int kMenuTextMarginPoints = 8;

QString describe(const QWidget* widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += u'#' + widget->objectName();
    if (!widget->accessibleName().isEmpty())
        name += QStringLiteral(" \"") + widget->accessibleName() + u'"';
    return name;
}

// The text a control shows, or none for controls without one.
QString shownText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->pixmap().isNull() ? label->text() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

bool isInsideScrolledPage(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up))
            return true;
    }
    return false;
}

// A single "&" before a letter is drawn as an underlined mnemonic, not as an "&".
bool showsMnemonic(const QString& text)
{
    QString rest = text;
    rest.remove(QStringLiteral("&&"));
    return rest.contains(u'&');
}

// How wide a control must be for its text.
int neededWidth(const QWidget* widget, const QString& text)
{
    QString plain = text;
    plain.replace(QStringLiteral("&&"), QStringLiteral("&"));
    const int textWidth = widget->fontMetrics().horizontalAdvance(plain);
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->sizeHint().width();
    const QStyle* style = widget->style();
    if (qobject_cast<const QCheckBox*>(widget)) {
        return textWidth + style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget)
            + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
    }
    // A push button draws its text inside its contents rectangle, as its style sets it.
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        const int contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return button->width() - contents + textWidth + icon;
    }
    return textWidth + 2 * 6;
}

// What is wrong with the texts of one window: each text inside its control, its control inside
// the window, no two texts over each other.
QStringList textFaults(QWidget* window)
{
    QStringList faults;
    const QString where = describe(window) + QStringLiteral(": ");
    std::vector<std::pair<QWidget*, QRect>> texts;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // A window's own widgets; its child windows are checked as windows of their own.
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        const QString text = shownText(widget);
        if (text.trimmed().isEmpty())
            continue;
        // Labels made to cut their text at their width (rows, status lines) say so themselves.
        if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        const QRect frame(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const auto* label = qobject_cast<QLabel*>(widget);
        if (label && label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                faults << where + describe(widget) + QStringLiteral(": \"%1\" needs %2 high, has %3")
                                                         .arg(text).arg(needed).arg(label->height());
        } else {
            const int needed = neededWidth(widget, text);
            if (needed > widget->width())
                faults << where + describe(widget) + QStringLiteral(": \"%1\" needs %2 wide, has %3")
                                                         .arg(text).arg(needed).arg(widget->width());
            if (widget->fontMetrics().height() > widget->height())
                faults << where + describe(widget) + QStringLiteral(": \"%1\" is %2 high, has %3")
                                                         .arg(text).arg(widget->fontMetrics().height())
                                                         .arg(widget->height());
        }
        if (qobject_cast<QAbstractButton*>(widget) && showsMnemonic(text) && !label)
            faults << where + describe(widget) + QStringLiteral(": \"%1\" shows its & as a mnemonic").arg(text);
        if (isInsideScrolledPage(widget, window))
            continue;
        if (!window->rect().contains(frame))
            faults << where + describe(widget) + QStringLiteral(": \"%1\" lies past the window's edge").arg(text);
        texts.emplace_back(widget, frame);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
            QWidget* a = texts[i].first;
            QWidget* b = texts[j].first;
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (texts[i].second.intersects(texts[j].second))
                faults << where + describe(a) + QStringLiteral(" and ") + describe(b) + QStringLiteral(" overlap");
        }
    }
    return faults;
}

// A menu's texts: no "&" shown as a mnemonic, and a margin between every row's last text and the
// menu's right edge, measured on the painted menu.
QStringList menuFaults(QMenu* menu)
{
    QStringList faults;
    const QString where = QStringLiteral("menu \"") + menu->title() + QStringLiteral("\": ");
    menu->popup(menu->screen()->availableGeometry().topLeft() + QPoint(20, 20));
    if (!QTest::qWaitForWindowExposed(menu))
        return {where + QStringLiteral("never shown")};
    const QImage picture = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = picture.devicePixelRatio();
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        if (showsMnemonic(action->text()))
            faults << where + QStringLiteral("\"%1\" shows its & as a mnemonic").arg(action->text());
        // A submenu's arrow sits at the edge by design; the margin is for texts.
        if (action->menu())
            continue;
        const QRect row = menu->actionGeometry(action);
        const int top = int(row.top() * ratio) + 2;
        const int bottom = int((row.bottom() + 1) * ratio) - 2;
        const int right = int(row.right() * ratio);
        int lastInk = -1;
        for (int y = top; y < bottom; ++y) {
            const QRgb background = picture.pixel(right - 1, y);
            for (int x = right - 1; x > lastInk; --x) {
                if (std::abs(qGray(picture.pixel(x, y)) - qGray(background)) > 60) {
                    lastInk = x;
                    break;
                }
            }
        }
        const int margin = int((menu->width() * ratio - 1 - lastInk) / ratio);
        if (lastInk >= 0 && margin < kMenuTextMarginPoints)
            faults << where + QStringLiteral("\"%1\" ends %2 from the right edge").arg(action->text()).arg(margin);
    }
    menu->hide();
    for (QAction* action : menu->actions()) {
        if (action->menu())
            faults << menuFaults(action->menu());
    }
    return faults;
}

class AppTextFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's look, as main() sets it.
        InterfaceAppearance::applyToApplication();
    }

    std::unique_ptr<AppDelegate> start()
    {
        AppDelegate::Configuration configuration = delegateTestConfiguration(m_defaults);
        useHotKeys(configuration, m_store, m_backend);
        configuration.systemTrayAvailable = [] { return true; };
        auto delegate = AppComposition::build(std::move(configuration));
        delegate->lifecycle().applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        return delegate;
    }

    UserDefaults m_defaults {QString()};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    InMemoryHotKeyBackend m_backend;
};

}  // namespace

TEST_F(AppTextFitTest, EveryWindowsTextsFitInThisLanguage)
{
    SCOPED_TRACE(AppLanguages::code(launchInterfaceLanguage()).toStdString());
    const auto delegate = start();
    QList<QPointer<QWidget>> windows;

    delegate->showShortcutSettings();
    ShortcutSettingsWindow* settings = delegate->shortcutSettingsWindow();
    ASSERT_NE(settings, nullptr);
    windows << settings;
    settings->openUsagePrivacy();
    windows << settings->usagePrivacyWindow();
    delegate->showAbout();
    windows << delegate->aboutWindow();
    delegate->showScreenRecordingPermission();
    windows << delegate->permissionWindow();
    delegate->showHistoryBrowser();
    ASSERT_NE(delegate->historyBrowser(), nullptr);
    windows << delegate->historyBrowser()->window();

    // The relaunch prompt speaks the language just chosen: the next one in the picker.
    QPointer<QMessageBox> prompt;
    delegate->setShowAlert([&](QMessageBox& alert) {
        prompt = &alert;
        alert.show();
    });
    const QList<AppLanguage>& languages = AppLanguages::allCases();
    const qsizetype launch = languages.indexOf(launchInterfaceLanguage());
    settings->changeInterfaceLanguage(int(launch + 1 < languages.size() ? launch + 1 : 1));
    ASSERT_TRUE(prompt);
    windows << prompt.data();

    QStringList faults;
    for (const QPointer<QWidget>& window : std::as_const(windows)) {
        ASSERT_TRUE(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        faults << textFaults(window);
    }
    for (QMenu* menu : {delegate->statusMenu(), delegate->mainMenu()}) {
        if (menu)
            faults << menuFaults(menu);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}
