#include "app/ApplicationLifecycle.h"

#include <algorithm>
#include <memory>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app/AppDelegate.h"
#include "platform/SystemLogger.h"
#include "shell/AppRelauncher.h"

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
    auto bounded = finishWithin(std::move(save), ApplicationLifecycle::kTerminationSaveBound);
    if (!co_await bounded)
        qWarning("Quitting without the conversation state: saving it took longer than %lld ms",
            static_cast<long long>(ApplicationLifecycle::kTerminationSaveBound.count()));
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

ApplicationLifecycle::ApplicationLifecycle(AppDelegate& delegate, Configuration configuration)
    : QObject(&delegate)
    , m_delegate(delegate)
    , m_configuration(std::move(configuration))
{
    Q_ASSERT(m_configuration.claimInstance && m_configuration.finishTermination);
}

ApplicationLifecycle::~ApplicationLifecycle()
{
    cancelTasks();
}

void ApplicationLifecycle::cancelTasks()
{
    cancelStartupTask();
    if (m_quitTask)
        m_quitTask->cancel();
}

bool ApplicationLifecycle::beginStartup()
{
    if (m_phase != LifecyclePhase::launching)
        return false;
    m_phase = LifecyclePhase::running;
    return true;
}

CancellationToken ApplicationLifecycle::startStartupTask()
{
    const CancellationToken task;
    m_startupTask = task;
    return task;
}

void ApplicationLifecycle::startupTaskEnded(const CancellationToken& task)
{
    if (m_startupTask && *m_startupTask == task)
        m_startupTask.reset();
}

void ApplicationLifecycle::cancelStartupTask()
{
    if (m_startupTask)
        m_startupTask->cancel();
}

void ApplicationLifecycle::finish()
{
    m_delegate.applicationWillTerminate();
    m_phase = LifecyclePhase::terminated;
    emit m_delegate.terminated();
}

void ApplicationLifecycle::applicationDidFinishLaunching()
{
    const bool replacement = isReplacement();
    lifecycleLogger().info("Launch received; replacement=%{bool}d", {replacement});
    if (!replacement) {
        m_delegate.performStartup();
        return;
    }
    const CancellationToken task;
    m_startupTask = task;
    waitForParentThenStart(QPointer<ApplicationLifecycle>(this), task);
}

QCoro::Task<> ApplicationLifecycle::waitForParentThenStart(
    QPointer<ApplicationLifecycle> lifecycle, CancellationToken task)
{
    if (!lifecycle)
        co_return;
    // Kept apart from the lifecycle, which may be gone when the wait ends.
    const ParentExitWait wait = lifecycle->m_configuration.waitForParentExit;
    bool waitFailed = !wait;
    if (wait) {
        try {
            co_await wait(kParentExitTimeoutSeconds, task);
        } catch (...) {
            // Every failure of the wait (cancellation included) ends this replacement quietly.
            waitFailed = true;
        }
    }
    ApplicationLifecycle* self = lifecycle.data();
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
    if (!self->m_configuration.claimInstance()) {
        self->m_startupTask.reset();
        self->advancePhase(LifecyclePhase::prepared);
        self->terminate();
        co_return;
    }
    self->m_startupTask.reset();
    self->m_delegate.performStartup();
    if (self->resumesGuide())
        co_return;
    // A relaunched instance shows itself, unless the start-up task is about to show the guide.
    self->m_delegate.revealAfterRelaunch();
}

void ApplicationLifecycle::advancePhase(LifecyclePhase phase)
{
    m_phase = std::max(m_phase, phase);
}

void ApplicationLifecycle::terminate()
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
    finish();
}

void ApplicationLifecycle::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (m_phase != LifecyclePhase::awaitingReply)
        return;
    if (!shouldTerminate) {
        m_phase = LifecyclePhase::terminating;
        return;
    }
    finish();
}
void ApplicationLifecycle::requestQuit()
{
    if (terminating() || m_quitTask || m_delegate.isPermissionWindowReopening())
        return;
    m_quitTask = CancellationToken();
    runQuitTask(QPointer<ApplicationLifecycle>(this));
}

QCoro::Task<bool> ApplicationLifecycle::stopAndSave(QPointer<ApplicationLifecycle> lifecycle)
{
    if (!lifecycle)
        co_return false;
    lifecycle->advancePhase(LifecyclePhase::quitting);
    lifecycle->m_delegate.stopActivitiesForTermination();
    if (lifecycle->m_conversationState)
        co_await saveWithinBound(lifecycle->m_conversationState->saveDesktopState);
    if (!lifecycle)
        co_return false;
    lifecycle->advancePhase(LifecyclePhase::prepared);
    co_return true;
}

QCoro::Task<> ApplicationLifecycle::runQuitTask(QPointer<ApplicationLifecycle> lifecycle)
{
    const bool saved = co_await stopAndSave(lifecycle);
    if (!saved)
        co_return;
    lifecycle->m_quitTask.reset();
    lifecycle->m_configuration.finishTermination();
}

ApplicationLifecycle::TerminateReply ApplicationLifecycle::applicationShouldTerminate()
{
    if (terminationPrepared())
        return TerminateReply::now;
    if (!m_conversationState)
        return TerminateReply::now;
    // A quit or relaunch is saving; it ends the program itself when it is done.
    if (preparingRelaunch() || m_delegate.isPermissionWindowReopening())
        return TerminateReply::cancel;
    if (terminating()) {
        // An earlier request is being answered. Should nothing answer this one, it still
        // ends once the save would have had its time.
        const QPointer<ApplicationLifecycle> lifecycle(this);
        QTimer::singleShot(kTerminationSaveBound, this, [lifecycle] {
            if (lifecycle)
                lifecycle->replyToApplicationShouldTerminate(true);
        });
        return TerminateReply::later;
    }
    m_delegate.stopActivitiesForTermination();
    if (!m_conversationState->hasPendingWork || !m_conversationState->hasPendingWork()) {
        advancePhase(LifecyclePhase::prepared);
        lifecycleLogger().info("Terminate immediately: no pending conversation state");
        return TerminateReply::now;
    }
    replyAfterSavingConversationState(QPointer<ApplicationLifecycle>(this));
    return TerminateReply::later;
}

QCoro::Task<> ApplicationLifecycle::replyAfterSavingConversationState(QPointer<ApplicationLifecycle> lifecycle)
{
    // The reply belongs after the answer "later" has been given.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (lifecycle && lifecycle->m_conversationState)
        co_await saveWithinBound(lifecycle->m_conversationState->saveDesktopState);
    if (!lifecycle)
        co_return;
    // An awaited reply ends the program now; otherwise the next request is answered "now".
    if (lifecycle->m_phase == LifecyclePhase::awaitingReply)
        lifecycle->replyToApplicationShouldTerminate(true);
    else
        lifecycle->advancePhase(LifecyclePhase::prepared);
}

void ApplicationLifecycle::commitSessionData()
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

QCoro::Task<> ApplicationLifecycle::relaunchAndQuit(QPointer<ApplicationLifecycle> lifecycle, bool resumeGuide)
{
    if (!lifecycle || lifecycle->terminating())
        co_return;
    if (!lifecycle->m_configuration.relauncher)
        throw AppRelauncher::RelaunchError(AppRelauncher::RelaunchError::Kind::invalidApplicationBundle);
    // The replacement starts first, while this instance still serves the user; a relaunch that
    // fails changes nothing. The replacement waits for this process far longer than the bounded
    // save below takes, and whatever changes until the save is kept.
    QCoro::Task<> relaunch = lifecycle->m_configuration.relauncher->relaunch(resumeGuide);
    co_await relaunch;
    const bool saved = co_await stopAndSave(lifecycle);
    if (!saved)
        co_return;
    lifecycle->terminate();
}
