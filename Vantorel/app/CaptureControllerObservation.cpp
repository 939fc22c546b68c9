// A capture controller's watch on the displays and the application's activation: a display
// change ends a capture, and so does the keyboard leaving it for longer than a moment.
#include "app/CaptureController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/AppDelegate.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/TourSummaryWindow.h"

void CaptureController::observeScreensAndActivation()
{
    for (QScreen* screen : QGuiApplication::screens())
        observeScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        observeScreen(screen);
        screenChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { screenChanged(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { screenChanged(); });

    m_deactivationTimer = new QTimer(this);
    m_deactivationTimer->setSingleShot(true);
    m_deactivationTimer->setInterval(kDeactivationDebounceMs);
    connect(m_deactivationTimer, &QTimer::timeout, this, [this] {
        if (m_configuration.applicationState() != Qt::ApplicationActive)
            deactivated();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &CaptureController::applicationStateChanged);
}

void CaptureController::stopObserving()
{
    if (QCoreApplication::instance())
        disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
    if (qGuiApp) {
        for (QScreen* screen : QGuiApplication::screens())
            disconnect(screen, nullptr, this, nullptr);
    }
}

void CaptureController::observeScreen(QScreen* screen)
{
    if (screen)
        connect(screen, &QScreen::geometryChanged, this, [this] { screenChanged(); });
}

void CaptureController::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_deactivationTimer)
        return;
    if (state == Qt::ApplicationActive) {
        m_deactivationTimer->stop();
        return;
    }
    // Only the keyboard leaving a running capture counts; focus passing among the capture's
    // own windows comes back before the timer runs out.
    if (m_session && !m_session->ended())
        m_deactivationTimer->start();
}

void CaptureController::screenChanged()
{
    // The summary was placed beside a pin for the displays before.
    if (TourSummaryWindow* summary = m_delegate.onboarding().tourSummary())
        summary->close();
    if (StatusBarController* statusBar = m_delegate.statusBar())
        statusBar->refreshIcon();
    cancelCaptureTask();
    endSession();
    if (ConversationDesk* conversations = m_delegate.conversations())
        conversations->screenParametersChanged();
}

void CaptureController::deactivated()
{
    // The practice capture and its tour stay: the guide, the tour's own windows or another
    // program may take the keyboard while the user follows the steps.
    OnboardingSpotlightTour* tour = m_delegate.onboarding().spotlightTour();
    if (m_practicePending || (tour && tour->isActive()))
        return;
    if (!m_session || m_session->isSaving() || m_session->isConfiguring())
        return;
    endSession();
}
