#include "app/AppDelegate.h"

#include <memory>

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app/StatusBarController.h"
#include "platform/SystemLogger.h"

namespace {

// Resumes once `work` has finished or `bound` has passed, whichever comes first; true when
// the work finished. Work that takes longer goes on by itself.
QCoro::Task<bool> finishWithin(QCoro::Task<> work, std::chrono::milliseconds bound)
{
    auto wake = std::make_shared<QTimer>();
    wake->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    const auto done = [wake, finished] {
        *finished = true;
        wake->start(0);
    };
    // The continuation keeps the timer and the flag alive after a wait that gave up.
    work.then(done, [done](const std::exception&) { done(); });
    if (*finished)
        co_return true;
    wake->start(bound);
    co_await qCoro(wake.get()).waitForTimeout();
    co_return *finished;
}

QCoro::Task<> saveWithinBound(std::function<QCoro::Task<>()> save)
{
    if (!save)
        co_return;
    if (!co_await finishWithin(save(), AppDelegate::kTerminationSaveBound))
        qWarning("Quitting without the conversation state: saving it took longer than %lld ms",
            static_cast<long long>(AppDelegate::kTerminationSaveBound.count()));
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
    // A capture under way is what the user is dealing with.
    if (m_session || m_captureTask)
        return;
    if (m_statusBar)
        m_statusBar->reveal();
}

void AppDelegate::stopActivitiesForTermination()
{
    m_terminating = true;
    m_pendingSpotlightTour = false;
    if (m_captureTask)
        m_captureTask->cancel();
    if (m_startupTask)
        m_startupTask->cancel();
}

void AppDelegate::requestQuit()
{
    if (m_terminating || m_quitTask)
        return;
    m_quitTask = CancellationToken();
    runQuitTask(QPointer<AppDelegate>(this));
}

QCoro::Task<> AppDelegate::runQuitTask(QPointer<AppDelegate> delegate)
{
    if (!delegate)
        co_return;
    delegate->m_preparingRelaunch = true;
    delegate->stopActivitiesForTermination();
    if (delegate->m_conversationState)
        co_await saveWithinBound(delegate->m_conversationState->saveDesktopState);
    if (!delegate)
        co_return;
    delegate->m_terminationPrepared = true;
    delegate->m_quitTask.reset();
    delegate->m_finishTermination();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (m_terminationPrepared)
        return TerminateReply::now;
    if (!m_conversationState)
        return TerminateReply::now;
    // A quit or relaunch is saving; it ends the program itself when it is done.
    if (m_preparingRelaunch)
        return TerminateReply::cancel;
    if (m_terminating) {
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
        m_terminationPrepared = true;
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
    delegate->m_terminationPrepared = true;
    delegate->replyToApplicationShouldTerminate(true);
}

void AppDelegate::commitSessionData()
{
    // The session manager may end the program right after this returns, or let the session
    // go on: save what is pending, wait for it at most the bound, and change nothing else.
    if (m_terminated || !m_conversationState || !m_conversationState->saveDesktopState)
        return;
    if (m_conversationState->hasPendingWork && !m_conversationState->hasPendingWork())
        return;
    QEventLoop loop;
    bool done = false;
    saveWithinBound(m_conversationState->saveDesktopState).then([&loop, &done] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

void AppDelegate::applicationWillTerminate()
{
    m_terminating = true;
    if (m_startupTask)
        m_startupTask->cancel();
    // The delegate's observers of the application and of the screens.
    if (QCoreApplication::instance())
        disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
    if (qGuiApp) {
        for (QScreen* screen : QGuiApplication::screens())
            disconnect(screen, nullptr, this, nullptr);
    }
    if (m_captureTask)
        m_captureTask->cancel();
    tearDownCaptureAndPins();
    tearDownConversations();
    if (m_statusBar)
        m_statusBar->remove();
}
