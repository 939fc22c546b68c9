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
#include "platform/WindowLevel.h"

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    handleReopen();
    return false;
}

void AppDelegate::handleReopen()
{
    if (statusBar())
        statusBar()->refreshIcon();
    // What the user was last dealing with, first match: the practised pin and its coach, the
    // permission window, the guide (or the guide a pending onboarding still owes), the settings,
    // About or the tour summary. A capture under way keeps the screen; else the status menu.
    if (m_onboarding->bringPinPracticeCoachForward())
        return;
    if (m_permissionWindow) {
        m_permissionWindow->show();
        m_permissionWindow->raise();
        WindowLevel::makeKey(m_permissionWindow);
        return;
    }
    if (FirstLaunchGuideWindow* guide = m_onboarding->firstLaunchGuide()) {
        guide->refreshPermissionState();
        guide->show();
        guide->raise();
        WindowLevel::makeKey(guide);
        return;
    }
    if (m_onboarding->isOnboardingPending()) {
        m_onboarding->showFirstLaunchGuide(false);
        return;
    }
    if (m_shortcutSettings) {
        showSettingsWindow();
        return;
    }
    QWidget* utility = m_aboutWindow ? static_cast<QWidget*>(m_aboutWindow.data())
                                     : static_cast<QWidget*>(m_onboarding->tourSummary());
    if (utility) {
        utility->show();
        utility->raise();
        WindowLevel::makeKey(utility);
        return;
    }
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
