/*
 * Assembles the delegate from its configuration, tears it down in a fixed order and answers two
 * questions: whether a capture may be tried and whether the first-launch guide is due. The
 * constructor takes the configuration by value and empties it step by step into members and
 * controllers, so the order of its statements matters. Controllers built with a reference to the
 * delegate receive it while it is still under construction. The destructor cancels the lifecycle's
 * tasks before it takes the controllers and windows apart.
 */
#include "app/AppDelegate.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QMenu>

#include "account-web/SignInWindow.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "app/StatusBarController.h"
#include "capture/session/CaptureSession.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationHistoryService.h"
#include "conversations/panel/AIConversationPanel.h"
#include "pins/PinWindow.h"
#include "platform/DisplayCaptureBackend.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/AppRelauncher.h"
#include "usage/ProductUsageReporter.h"

// `configuration.defaults` is dereferenced in the initializer list, before any assertion runs, so
// it must not be null. The usage reporter is asserted through its member because it has already
// been moved out of the configuration.
AppDelegate::AppDelegate(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_launchStartedAt(configuration.launchStartedAt)
    , m_defaults(*configuration.defaults)
    , m_usageReporter(std::move(configuration.usageReporter))
    , m_platform(std::move(configuration.platform))
    , m_aiSettings(configuration.aiSettings)
{
    // Every part is required; AppComposition::build() fills in the standard ones.
    Q_ASSERT(m_usageReporter && configuration.shortcutStore && configuration.registerHotKey
        && configuration.systemTrayAvailable && configuration.claimInstance && configuration.finishTermination);
    // These checks must come before the moves below, which leave the configuration's own copies
    // unusable.
    Q_ASSERT(!configuration.conversationDirectory.isEmpty() && configuration.loadHistoryPage
        && configuration.deleteConversations && !configuration.historyDirectory.isEmpty()
        && configuration.openConversation);
    m_lifecycle = std::make_unique<ApplicationLifecycle>(*this,
        ApplicationLifecycle::Configuration {std::move(configuration.arguments), std::move(configuration.relauncher),
            std::move(configuration.waitForParentExit), std::move(configuration.claimInstance),
            std::move(configuration.finishTermination)});
    m_shortcutStore = configuration.shortcutStore;
    m_registerHotKey = std::move(configuration.registerHotKey);
    m_menus = std::make_unique<ApplicationMenus>(*this, std::move(configuration.presentStatusMenu));
    m_systemTrayAvailable = std::move(configuration.systemTrayAvailable);
    m_appUpdater = configuration.appUpdater;
    m_capturePermitted = std::move(configuration.capturePermitted);
    // Every list reads and deletes through the conversation desk, which owns the store and
    // every window that shows a conversation; the standard history closures reach it here.
    m_historyService = new ConversationHistoryService(this);
    m_loadHistoryPage = std::move(configuration.loadHistoryPage);
    m_deleteConversations = std::move(configuration.deleteConversations);
    m_historyDirectory = std::move(configuration.historyDirectory);
    m_openConversation = std::move(configuration.openConversation);
    observeUpdater();
    m_conversationDirectory = std::move(configuration.conversationDirectory);
    m_onboarding = std::make_unique<OnboardingController>(*this,
        OnboardingController::Configuration {&m_defaults, configuration.showsFirstLaunchGuideOnLaunch,
            configuration.launchStartedAt, std::move(configuration.firstLaunchHistoryCheck)});
    // Receives the configuration after the moves above: the capture parts are still in it, but the
    // platform set, for one, must now be read from `m_platform`.
    installCapture(configuration);
    installCaptureDefaults();
    installAccountSignIn();
}

AppDelegate::~AppDelegate()
{
    // Comes first, while every controller and window a task might reach still exists.
    m_lifecycle->cancelTasks();
    // The running capture and the pins.
    m_capture.reset();
    m_pinBoard.reset();
    m_menus.reset();
    // The sign-in window and controller go before the client they use.
    delete m_signInWindow.data();
    delete m_membership.data();
    // These are QPointers: a window that is already gone reads as null, and deleting null does
    // nothing.
    delete m_shortcutSettings.data();
    delete m_aboutWindow.data();
    delete m_updatePrompt.data();
    delete m_permissionWindow.data();
}

bool AppDelegate::captureMayBeTried() const
{
    // A configured check decides alone, even when it answers false.
    if (m_capturePermitted)
        return m_capturePermitted();
    // Without a display capture backend the answer is true.
    return !m_platform.displayCapture || m_platform.displayCapture->canTryCapture();
}

bool AppDelegate::isGuideDueAtLaunch() const
{
    // Only a stored true suppresses the guide: with the launch flag set, completed false and
    // dismissed true, it is not due.
    return showsFirstLaunchGuideOnLaunch() && m_defaults.boolValue(kOnboardingCompletedKey) != true
        && m_defaults.boolValue(kOnboardingDismissedKey) != true;
}

void AppDelegate::revealAfterRelaunch()
{
    // Unless the start-up task is about to show the guide.
    if (!isGuideDueAtLaunch() && statusBar())
        statusBar()->reveal();
}
