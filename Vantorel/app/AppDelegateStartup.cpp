// The start-up routine: the launch count, the global hot keys, the menus and the status item,
// the observers of the displays and of activation, and the start-up task.
#include "app/AppDelegate.h"

#include <utility>

#include <QLoggingCategory>
#include <QTimer>

#include "app/StatusBarController.h"
#include "capture/session/CaptureSession.h"
#include "platform/MemoryTuning.h"
#include "platform/UserDefaults.h"
#include "shell/AppRelauncher.h"
#include "shell/GlobalShortcutController.h"
#include "shell/LoginItemController.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"

namespace {

Q_LOGGING_CATEGORY(lcStartup, "com.vantorel.app.startup", QtInfoMsg)

// Once start-up's own work (settings, texts, fonts, the history's opening) has settled, what it
// freed goes back to the system instead of staying in the heap for the rest of the day.
constexpr int kStartupMemoryReleaseDelayMs = 4000;

}  // namespace

void AppDelegate::performStartup()
{
    if (!m_lifecycle->beginStartup())
        return;
    emit startupBegan();
    // The usage reporter is given no account token: its snapshots are anonymous. This first
    // count arms its upload schedule.
    m_usageReporter->record(ProductUsageReporter::Counter::launch);
    buildConversations();

    if (!m_shortcuts) {
        const QPointer<AppDelegate> delegate(this);
        m_shortcuts = new GlobalShortcutController(
            *m_shortcutStore, m_registerHotKey,
            [delegate] {
                if (delegate)
                    delegate->captureRequests().routeCaptureRequest(CaptureIntent::capture, true);
            },
            [delegate] {
                if (delegate)
                    delegate->captureRequests().routeCaptureRequest(CaptureIntent::explain, false);
            },
            this);
    }
    // Which hot keys failed is read later, through failedActions(). Where the desktop answers
    // the registrations later, its answers refresh whatever shows them.
    connect(m_shortcuts, &GlobalShortcutController::answered, this, [this] {
        propagateShortcuts();
        refreshSettingsNote();
    });
    m_shortcuts->registerAll();

    installHistory();
    m_menus->build(m_recentConversations->menu());

    propagateShortcuts();
    m_capture->observeScreensAndActivation();

    runStartupTask(QPointer<AppDelegate>(this), m_lifecycle->startStartupTask());
    QTimer::singleShot(kStartupMemoryReleaseDelayMs, this, [] { MemoryTuning::releaseFreeMemory(); });
    // From here on the hot keys are registered, or asked for where the desktop answers later,
    // and the status menu exists; the end-to-end tests wait for this line before they press
    // keys.
    qCInfo(lcStartup, "Startup performed");
    // The actions launches asked for meanwhile run after this event, as hot-key presses do.
    QMetaObject::invokeMethod(
        this,
        [delegate = QPointer<AppDelegate>(this)] {
            if (!delegate)
                return;
            const QList<ShortcutAction> pending = std::exchange(delegate->m_pendingShortcutActions, {});
            for (ShortcutAction action : pending) {
                if (delegate && delegate->m_shortcuts)
                    delegate->m_shortcuts->performAction(action);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<> AppDelegate::runStartupTask(QPointer<AppDelegate> delegate, CancellationToken task)
{
    // However the task ends, it no longer counts as running (unless a newer one replaced it).
    const auto finished = [&] {
        if (delegate)
            delegate->m_lifecycle->startupTaskEnded(task);
    };
    if (!delegate)
        co_return;
    // The conversation cards come back when the history has opened (openConversations).
    if (delegate->terminating()) {
        finished();
        co_return;
    }
    if (delegate->m_lifecycle->resumesGuide()) {
        delegate->onboarding().showFirstLaunchGuide(true);
    } else if (delegate->onboarding().isOnboardingPending()) {
        // A new user meets the guide, which repairs a taken default shortcut itself; an existing
        // user (stored conversations) does not.
        co_await OnboardingController::runFirstLaunchCheck(QPointer<OnboardingController>(&delegate->onboarding()));
        if (!delegate)
            co_return;
    }
    if (delegate->terminating() || task.isCancelled()) {
        finished();
        co_return;
    }
    // A hot key that is taken, and no guide to repair it: the settings window offers another.
    // Taken is known once the desktop has answered.
    co_await GlobalShortcutController::untilAnswered(delegate->m_shortcuts, kShortcutAnswersBound);
    if (!delegate)
        co_return;
    if (delegate->terminating() || task.isCancelled()) {
        finished();
        co_return;
    }
    if (!delegate->onboarding().firstLaunchGuide() && delegate->m_shortcuts
        && !delegate->m_shortcuts->failedActions().isEmpty())
        delegate->showSettingsWindow();
    // Without a tray host the program would run unseen: the settings window says how to reach it.
    delegate->showNoTrayHostNote();
    if (!delegate)
        co_return;
    if (delegate->terminating() || task.isCancelled()) {
        finished();
        co_return;
    }
    if (delegate->m_appUpdater)
        delegate->m_appUpdater->start();
    LoginItemController loginItem(nullptr, delegate->m_defaults);
    loginItem.applyDefaultIfNeeded(AppRelauncher::currentApplicationLocation());
    finished();
}

void AppDelegate::propagateShortcuts()
{
    updateShortcutTitles();
    if (m_capture->session() && m_shortcuts) {
        m_capture->session()->setShortcuts(m_shortcuts->configuration());
    }
    if (m_onboarding->firstLaunchGuide() && m_shortcuts)
        m_onboarding->firstLaunchGuide()->setCaptureBinding(m_shortcuts->configuration().capture, shortcutAvailable());
}
