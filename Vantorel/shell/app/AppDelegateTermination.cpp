/*
 * Handles reopening, quitting and teardown. requestQuit() queues its work on the event loop,
 * cancels running tasks through stopActivitiesForTermination() and ends with the finishing
 * callback; applicationWillTerminate() cancels the tasks itself and then takes down the status
 * bar.
 */
#include "AppDelegate.h"

#include "StatusBarController.h"

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    handleReopen();
    return false;
}

void AppDelegate::handleReopen()
{
    if (m_statusBar)
        m_statusBar->refreshIcon();
    // A capture in progress keeps the status bar from being revealed; its icon has been refreshed
    // by then.
    if (m_captureTask)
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
    // The token marks a quit as pending, so a second request before the queued call runs is
    // ignored.
    m_quitTask = CancellationToken();
    const QPointer<AppDelegate> delegate(this);
    QMetaObject::invokeMethod(this, [delegate] {
        if (!delegate)
            return;
        delegate->m_preparingRelaunch = true;
        delegate->stopActivitiesForTermination();
        delegate->m_terminationPrepared = true;
        delegate->m_quitTask.reset();
        // Runs last, so whatever the callback triggers already sees termination as prepared.
        delegate->m_finishTermination();
    }, Qt::QueuedConnection);
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    // Nothing holds conversation state yet: termination may always proceed.
    return TerminateReply::now;
}

void AppDelegate::applicationWillTerminate()
{
    m_terminating = true;
    if (m_startupTask)
        m_startupTask->cancel();
    if (m_captureTask)
        m_captureTask->cancel();
    tearDownCaptureAndPins();
    if (m_statusBar)
        m_statusBar->remove();
}
