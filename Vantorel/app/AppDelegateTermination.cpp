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

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    handleReopen();
    return false;
}

void AppDelegate::handleReopen()
{
    if (statusBar())
        statusBar()->refreshIcon();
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
    if (statusBar())
        statusBar()->reveal();
}

void AppDelegate::stopActivitiesForTermination()
{
    m_lifecycle->advancePhase(LifecyclePhase::terminating);
    m_capture->setPracticeCapturePending(false);
    m_capture->cancelCaptureTask();
    m_lifecycle->cancelStartupTask();
    if (m_permissionWindow)
        m_permissionWindow->teardown();
    m_onboarding->stopForTermination();
}

void AppDelegate::applicationWillTerminate()
{
    m_lifecycle->advancePhase(LifecyclePhase::terminating);
    if (m_permissionWindow)
        m_permissionWindow->teardown();
    m_lifecycle->cancelStartupTask();
    // The observers of the application and of the screens.
    if (QCoreApplication::instance()) {
        disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
        disconnect(QCoreApplication::instance(), nullptr, m_lifecycle.get(), nullptr);
    }
    m_capture->stopObserving();
    m_capture->tearDownCaptureAndPins();
    if (m_recentConversations)
        m_recentConversations->invalidate();
    if (m_historyBrowser)
        m_historyBrowser->invalidate();
    tearDownConversations();
    if (statusBar())
        statusBar()->remove();
}
