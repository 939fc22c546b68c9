/*
 * Gives the delegate tests a ready configuration and performs the user actions they share. A test
 * takes delegateTestConfiguration, may add its own shortcut store and hot-key backend through
 * useHotKeys, and moves the result into AppComposition::build. The defaults, store and backend are
 * held by address, so they must outlive the delegate. The two history helpers work on real
 * widgets, the waiting one building on the one that clicks.
 */
#include "AppDelegateTestSupport.h"

#include <memory>

#include <QDateTime>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "TestSupport.h"
#include "conversations/history/ConversationHistoryBrowserController.h"
#include "conversations/history/HistoryBrowserCell.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "shell/HotKey.h"
#include "usage/ProductUsageReporter.h"

AppDelegate::Configuration delegateTestConfiguration(UserDefaults& defaults, QStringList arguments)
{
    AppDelegate::Configuration configuration;
    configuration.defaults = &defaults;
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://127.0.0.1:9/v1/product-usage"), "1.0.0",
        false);
    configuration.platform = PlatformServices::inMemory();
    configuration.arguments = std::move(arguments);
    configuration.presentStatusMenu = [](QMenu*) {};
    return configuration;
}

void useHotKeys(AppDelegate::Configuration& configuration, ShortcutSettingsStore& store, HotKeyBackend& backend)
{
    configuration.shortcutStore = &store;
    // The lambda holds the backend by reference and is called for each registration, not just
    // while the configuration is set up.
    configuration.registerHotKey = [&backend](ShortcutAction action, uint16_t keyCode, uint64_t modifierBits,
                                       GlobalShortcutController::Handler handler) {
        return HotKey::registration(keyCode, modifierBits, std::move(handler), backend, action);
    };
}

bool deleteFirstRowThroughTheAlert(ConversationHistoryBrowserController& browser)
{
    if (!confirmFirstRowDeletion(browser))
        return false;
    // Both flags count, since a finished deletion may still be followed by a reload that leaves
    // the old rows in the list.
    return QTest::qWaitFor(
        [&] { return !browser.state().isDeleting && !browser.state().isLoading; }, TestSupport::kPatientWaitMs);
}

bool confirmFirstRowDeletion(ConversationHistoryBrowserController& browser)
{
    if (browser.list()->count() < 1)
        return false;
    auto* cell = qobject_cast<HistoryBrowserCell*>(browser.list()->itemWidget(browser.list()->item(0)));
    if (!cell || !cell->deleteButton())
        return false;
    cell->deleteButton()->click();
    // Looked up straight after the click, so the alert has to open without blocking. More than one
    // would leave it unclear which belongs to this row.
    const QList<QMessageBox*> alerts = browser.window()->findChildren<QMessageBox*>();
    if (alerts.size() != 1)
        return false;
    for (QAbstractButton* button : alerts.first()->buttons()) {
        // The button is found by its role because its text changes with the interface language.
        if (alerts.first()->buttonRole(button) == QMessageBox::DestructiveRole) {
            button->click();
            return true;
        }
    }
    return false;
}

// Refers to the caller's unique_ptr, not to the delegate in it, so it can be made before the
// delegate is. Declare it after that pointer, so that it is destroyed first.
HostedServiceForTest::HostedServiceForTest(std::unique_ptr<AppDelegate>& delegate, const QUrl& address)
    : m_delegate(delegate)
{
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", address.toString().toUtf8());
}

HostedServiceForTest::~HostedServiceForTest()
{
    m_delegate.reset();
    qunsetenv("VANTOREL_HOSTED_AI_BASE_URL");
}
