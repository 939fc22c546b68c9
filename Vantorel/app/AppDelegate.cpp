#include "app/AppDelegate.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QMenu>

#include "account-web/SignInWindow.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "app/MainMenuKeyEquivalents.h"
#include "app/StatusBarController.h"
#include "capture/session/CaptureSession.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/panel/AIConversationPanel.h"
#include "pins/PinWindow.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/AppRelauncher.h"
#include "usage/ProductUsageReporter.h"

AppDelegate::AppDelegate(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_launchStartedAt(configuration.launchStartedAt)
    , m_defaults(configuration.defaults ? *configuration.defaults : UserDefaults::standard())
    , m_finishTermination(std::move(configuration.finishTermination))
    , m_usageReporter(std::move(configuration.usageReporter))
    , m_arguments(std::move(configuration.arguments))
    , m_waitForParentExit(std::move(configuration.waitForParentExit))
    , m_platform(std::move(configuration.platform))
    , m_aiSettings(configuration.aiSettings)
{
    Q_ASSERT(m_usageReporter);
    m_shortcutStore = configuration.shortcutStore;
    m_registerHotKey = std::move(configuration.registerHotKey);
    m_presentStatusMenu = std::move(configuration.presentStatusMenu);
    m_systemTrayAvailable = std::move(configuration.systemTrayAvailable);
    m_appUpdater = configuration.appUpdater;
    m_relauncher = std::move(configuration.relauncher);
    m_claimInstance = std::move(configuration.claimInstance);
    m_capturePermitted = std::move(configuration.capturePermitted);
    m_loadHistoryPage = std::move(configuration.loadHistoryPage);
    m_deleteConversations = std::move(configuration.deleteConversations);
    m_historyDirectory = std::move(configuration.historyDirectory);
    m_openConversation = std::move(configuration.openConversation);
    observeUpdater();
    m_conversationDirectory = std::move(configuration.conversationDirectory);
    m_onboarding = std::make_unique<OnboardingController>(*this,
        OnboardingController::Configuration {&m_defaults, configuration.showsFirstLaunchGuideOnLaunch,
            configuration.launchStartedAt, std::move(configuration.firstLaunchHistoryCheck)});
    installCapture(configuration);
    installCaptureDefaults();
    installAccountSignIn();
    if (!m_finishTermination) {
        const QPointer<AppDelegate> delegate(this);
        m_finishTermination = [delegate] {
            if (delegate)
                delegate->terminate();
        };
    }
}

AppDelegate::~AppDelegate()
{
    if (m_startupTask)
        m_startupTask->cancel();
    if (m_quitTask)
        m_quitTask->cancel();
    // The running capture and the pins.
    m_capture.reset();
    m_pinBoard.reset();
    delete m_mainMenuKeys.data();
    // The sign-in window and controller go before the client they use.
    delete m_signInWindow.data();
    delete m_membership.data();
    delete m_shortcutSettings.data();
    delete m_aboutWindow.data();
    delete m_updatePrompt.data();
    delete m_permissionWindow.data();
}

bool AppDelegate::isReplacement() const
{
    return m_arguments.contains(kRelaunchParentArgument);
}

void AppDelegate::applicationDidFinishLaunching()
{
    const bool replacement = isReplacement();
    lifecycleLogger().info("Launch received; replacement=%{bool}d", {replacement});
    if (!replacement) {
        performStartup();
        return;
    }
    const CancellationToken task;
    m_startupTask = task;
    waitForParentThenStart(QPointer<AppDelegate>(this), task);
}

QCoro::Task<> AppDelegate::waitForParentThenStart(QPointer<AppDelegate> delegate, CancellationToken task)
{
    if (!delegate)
        co_return;
    // Kept apart from the delegate, which may be gone when the wait ends.
    ParentExitWait wait = delegate->m_waitForParentExit;
    if (!wait && delegate->m_relauncher) {
        AppRelauncher* relauncher = delegate->m_relauncher.get();
        wait = [relauncher](double timeoutSeconds, CancellationToken token) {
            return relauncher->waitForParentExit(timeoutSeconds, token);
        };
    }
    bool waitFailed = !wait;
    if (wait) {
        try {
            co_await wait(kParentExitTimeoutSeconds, task);
        } catch (...) {
            // Every failure of the wait (cancellation included) ends this replacement quietly.
            waitFailed = true;
        }
    }
    AppDelegate* self = delegate.data();
    if (!self)
        co_return;
    if (waitFailed) {
        self->m_startupTask.reset();
        self->advancePhase(LifecyclePhase::prepared);
        self->terminate();
        co_return;
    }
    if (self->terminating() || task.isCancelled())
        co_return;
    // A launch by the user while this replacement waited may already serve the session.
    if (self->m_claimInstance && !self->m_claimInstance()) {
        self->m_startupTask.reset();
        self->advancePhase(LifecyclePhase::prepared);
        self->terminate();
        co_return;
    }
    self->m_startupTask.reset();
    self->performStartup();
    if (self->m_arguments.contains(kResumeGuideArgument))
        co_return;
    // A relaunched instance shows itself, unless the start-up task is about to show the guide.
    if (!self->isGuideDueAtLaunch() && self->m_statusBar)
        self->m_statusBar->reveal();
}

bool AppDelegate::isGuideDueAtLaunch() const
{
    return showsFirstLaunchGuideOnLaunch() && m_defaults.boolValue(kOnboardingCompletedKey) != true
        && m_defaults.boolValue(kOnboardingDismissedKey) != true;
}

void AppDelegate::advancePhase(LifecyclePhase phase)
{
    m_phase = std::max(m_phase, phase);
}

void AppDelegate::terminate()
{
    if (m_phase == LifecyclePhase::terminated || m_phase == LifecyclePhase::awaitingReply)
        return;
    switch (applicationShouldTerminate()) {
    case TerminateReply::now:
        break;
    case TerminateReply::cancel:
        return;
    case TerminateReply::later:
        m_phase = LifecyclePhase::awaitingReply;
        return;
    }
    applicationWillTerminate();
    m_phase = LifecyclePhase::terminated;
    emit terminated();
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (m_phase != LifecyclePhase::awaitingReply)
        return;
    if (!shouldTerminate) {
        m_phase = LifecyclePhase::terminating;
        return;
    }
    applicationWillTerminate();
    m_phase = LifecyclePhase::terminated;
    emit terminated();
}
