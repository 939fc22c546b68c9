#include "app/AppDelegate.h"

#include <memory>

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app/StatusBarController.h"
#include "platform/SystemLogger.h"

namespace {

// What a bounded wait and the work it waits for share. The work may end long after the wait
// gave up, so neither refers to the other's frame: both hold this.
struct BoundedWait {
    QTimer wake;
    bool finished = false;
};

// Starts the work and owns it to its end, whenever that is, then marks the wait done. The
// callable lives in this frame too: a coroutine lambda reads its captures from it.
QCoro::Task<> runToEnd(std::function<QCoro::Task<>()> start, std::shared_ptr<BoundedWait> wait)
{
    try {
        co_await start();
    } catch (const std::exception& error) {
        // The save reports its own failures; the wait only needs to know that it ended.
        qWarning("A save before quitting failed: %s", error.what());
    }
    wait->finished = true;
    wait->wake.start(0);
}

// Resumes once the work that `start` begins has finished or `bound` has passed, whichever
// comes first; true when the work finished. Work that takes longer goes on by itself, in a
// frame of its own.
QCoro::Task<bool> finishWithin(std::function<QCoro::Task<>()> start, std::chrono::milliseconds bound)
{
    auto wait = std::make_shared<BoundedWait>();
    wait->wake.setSingleShot(true);
    // Not awaited: the frame of runToEnd owns the work and frees itself when it is done.
    runToEnd(std::move(start), wait);
    if (wait->finished)
        co_return true;
    wait->wake.start(bound);
    auto timedOut = qCoro(&wait->wake).waitForTimeout();
    co_await timedOut;
    co_return wait->finished;
}

QCoro::Task<> saveWithinBound(std::function<QCoro::Task<>()> save)
{
    if (!save)
        co_return;
    auto bounded = finishWithin(std::move(save), AppDelegate::kTerminationSaveBound);
    if (!co_await bounded)
        qWarning("Quitting without the conversation state: saving it took longer than %lld ms",
            static_cast<long long>(AppDelegate::kTerminationSaveBound.count()));
}

struct SessionSaveWaiter {
    QPointer<QEventLoop> loop;
    bool done = false;
};

QCoro::Task<> saveThenWake(std::function<QCoro::Task<>()> save, std::shared_ptr<SessionSaveWaiter> waiter)
{
    co_await saveWithinBound(std::move(save));
    waiter->done = true;
    if (waiter->loop)
        waiter->loop->quit();
}

}  // namespace

void AppDelegate::setConversationState(std::optional<ConversationState> state)
{
    m_conversationState = std::move(state);
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    handleReopen();
    return false;
}

void AppDelegate::handleReopen()
{
    if (m_statusBar)
        m_statusBar->refreshIcon();
    // An open settings-like window is what the user was dealing with.
    if (m_permissionWindow) {
        m_permissionWindow->show();
        m_permissionWindow->raise();
        m_permissionWindow->activateWindow();
        return;
    }
    if (m_shortcutSettings) {
        showSettingsWindow();
        return;
    }
    if (m_aboutWindow) {
        m_aboutWindow->raise();
        m_aboutWindow->activateWindow();
        return;
    }
    // The guide, or the pin coach, while onboarding runs.
    if (m_onboarding->firstLaunchGuide()
        || (m_onboarding->pinPracticeCoach() && m_onboarding->pinPracticeCoach()->isActive())) {
        m_onboarding->showFirstLaunchGuide(false);
        return;
    }
    if (!m_capture->session() && !m_capture->hasCaptureTask() && m_onboarding->isOnboardingPending()) {
        m_onboarding->showFirstLaunchGuide(false);
        return;
    }
    // A capture under way is what the user is dealing with.
    if (m_capture->session() || m_capture->hasCaptureTask())
        return;
    if (m_statusBar)
        m_statusBar->reveal();
}

void AppDelegate::stopActivitiesForTermination()
{
    advancePhase(LifecyclePhase::terminating);
    m_capture->setPracticeCapturePending(false);
    m_capture->cancelCaptureTask();
    if (m_startupTask)
        m_startupTask->cancel();
    if (m_permissionWindow)
        m_permissionWindow->teardown();
    m_onboarding->stopForTermination();
}

void AppDelegate::requestQuit()
{
    if (terminating() || m_quitTask || isPermissionWindowReopening())
        return;
    m_quitTask = CancellationToken();
    runQuitTask(QPointer<AppDelegate>(this));
}

QCoro::Task<> AppDelegate::runQuitTask(QPointer<AppDelegate> delegate)
{
    if (!delegate)
        co_return;
    delegate->advancePhase(LifecyclePhase::quitting);
    delegate->stopActivitiesForTermination();
    if (delegate->m_conversationState)
        co_await saveWithinBound(delegate->m_conversationState->saveDesktopState);
    if (!delegate)
        co_return;
    delegate->advancePhase(LifecyclePhase::prepared);
    delegate->m_quitTask.reset();
    delegate->m_finishTermination();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminationPrepared())
        return TerminateReply::now;
    if (!m_conversationState)
        return TerminateReply::now;
    // A quit or relaunch is saving; it ends the program itself when it is done.
    if (preparingRelaunch() || isPermissionWindowReopening())
        return TerminateReply::cancel;
    if (terminating()) {
        // An earlier request is being answered. Should nothing answer this one, it still
        // ends once the save would have had its time.
        const QPointer<AppDelegate> delegate(this);
        QTimer::singleShot(kTerminationSaveBound, this, [delegate] {
            if (delegate)
                delegate->replyToApplicationShouldTerminate(true);
        });
        return TerminateReply::later;
    }
    stopActivitiesForTermination();
    if (!m_conversationState->hasPendingWork || !m_conversationState->hasPendingWork()) {
        advancePhase(LifecyclePhase::prepared);
        lifecycleLogger().info("Terminate immediately: no pending conversation state");
        return TerminateReply::now;
    }
    replyAfterSavingConversationState(QPointer<AppDelegate>(this));
    return TerminateReply::later;
}

QCoro::Task<> AppDelegate::replyAfterSavingConversationState(QPointer<AppDelegate> delegate)
{
    // The reply belongs after the answer "later" has been given.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (delegate && delegate->m_conversationState)
        co_await saveWithinBound(delegate->m_conversationState->saveDesktopState);
    if (!delegate)
        co_return;
    // An awaited reply ends the program now; otherwise the next request is answered "now".
    if (delegate->m_phase == LifecyclePhase::awaitingReply)
        delegate->replyToApplicationShouldTerminate(true);
    else
        delegate->advancePhase(LifecyclePhase::prepared);
}

void AppDelegate::commitSessionData()
{
    // The session manager may end the program right after this returns, or let the session
    // go on: save what is pending, wait for it at most the bound, and change nothing else.
    if (m_phase == LifecyclePhase::terminated || !m_conversationState || !m_conversationState->saveDesktopState)
        return;
    if (m_conversationState->hasPendingWork && !m_conversationState->hasPendingWork())
        return;
    // The nested loop can end before the save (the application quits meanwhile), so the
    // save's continuation reaches it only through shared state and a guarded pointer.
    auto waiter = std::make_shared<SessionSaveWaiter>();
    QEventLoop loop;
    waiter->loop = &loop;
    saveThenWake(m_conversationState->saveDesktopState, waiter);
    if (!waiter->done)
        loop.exec();
}

void AppDelegate::applicationWillTerminate()
{
    advancePhase(LifecyclePhase::terminating);
    if (m_permissionWindow)
        m_permissionWindow->teardown();
    if (m_startupTask)
        m_startupTask->cancel();
    // The observers of the application and of the screens.
    if (QCoreApplication::instance())
        disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
    m_capture->stopObserving();
    m_capture->tearDownCaptureAndPins();
    if (m_recentConversations)
        m_recentConversations->invalidate();
    if (m_historyBrowser)
        m_historyBrowser->invalidate();
    tearDownConversations();
    if (m_statusBar)
        m_statusBar->remove();
}
