/*
 * Turns a request for a capture or an explanation into one action. The router copies the present
 * state of the onboarding windows, the delegate and the capture controller into a plain
 * RequestState, CaptureRouting::route picks a route from it, and the switch carries that route
 * out. The two start methods enter the same path with captureShortcut false, so they never count
 * as the capture hot key. Nothing but the two references is kept between calls: every request
 * reads the state afresh.
 */
#include "app/CaptureRequestRouter.h"

#include "app/AppDelegate.h"
#include "app/CaptureController.h"
#include "app/CaptureRouting.h"
#include "onboarding/SpotlightRingWindow.h"
#include "platform/SystemLogger.h"

CaptureRequestRouter::CaptureRequestRouter(AppDelegate& delegate, CaptureController& capture)
    : m_delegate(delegate)
    , m_capture(capture)
{ }

void CaptureRequestRouter::startCapture()
{
    routeCaptureRequest(CaptureIntent::capture, false);
}

void CaptureRequestRouter::startExplanation()
{
    routeCaptureRequest(CaptureIntent::explain, false);
}

void CaptureRequestRouter::routeCaptureRequest(CaptureIntent intent, bool captureShortcut)
{
    // Held weakly, so the uses further down find null if the session is destroyed while a route is
    // being carried out.
    const QPointer<CaptureSession> session(m_capture.session());
    OnboardingSpotlightTour* tour = m_delegate.onboarding().spotlightTour();
    PinPracticeCoach* coach = m_delegate.onboarding().pinPracticeCoach();
    FirstLaunchGuideWindow* guide = m_delegate.onboarding().firstLaunchGuide();
    CaptureSession* practice = m_delegate.onboarding().practiceSession();
    CaptureRouting::RequestState state;
    state.intent = intent;
    state.captureShortcut = captureShortcut;
    state.pinCoachActive = coach && coach->isActive();
    // Details of the coach and the tour are read only while their owner is active, so each of
    // these flags is false whenever its owner's flag is.
    state.pinCoachHasPin = state.pinCoachActive && coach->pin();
    state.tourActive = tour && tour->isActive();
    state.tourAtClickAI = state.tourActive && tour->step() == TourStep::clickAI;
    state.tourHasRing = state.tourActive && tour->ringWindow();
    // A practice session that exists but is being configured does not count here, so the next
    // request then finds the tour stranded.
    state.tourHasCapture = state.tourActive && practice && !practice->ended() && !practice->isConfiguring();
    state.onboardingPending = m_delegate.onboarding().isOnboardingPending();
    state.guideIsKeyWindow = guide && guide->isActiveWindow();
    state.terminating = m_delegate.terminating();
    state.permissionWindowReopening = m_delegate.isPermissionWindowReopening();
    state.captureTaskRunning = m_capture.hasCaptureTask();
    state.sessionRunning = session != nullptr;
    state.sessionSaving = session && session->isSaving();

    switch (CaptureRouting::route(state)) {
    case CaptureRouting::Route::ignore:
        return;
    case CaptureRouting::Route::focusPinCoach:
        m_delegate.onboarding().showFirstLaunchGuide(false);
        return;
    case CaptureRouting::Route::endStrandedTour:
        // The exit handler that the onboarding controller installs gives the tour up, so the check
        // below asks for the tour again and does not use this pointer. Routing runs a second time
        // only when no active tour is left, and without one this route cannot be chosen again, so
        // the recursion stops after one step.
        if (tour)
            tour->exit(false);
        // Without the tour the request takes its ordinary way (to the guide while onboarding).
        if (!m_delegate.onboarding().spotlightTour() || !m_delegate.onboarding().spotlightTour()->isActive())
            routeCaptureRequest(intent, captureShortcut);
        return;
    case CaptureRouting::Route::pulseTourRing:
        if (tour && tour->ringWindow())
            tour->ringWindow()->pulseAttention();
        return;
    case CaptureRouting::Route::routeToGuide:
        lifecycleLogger().info("Capture entry routed to guide; captureShortcut=%{bool}d", {captureShortcut});
        // The guide takes the request: a capture left open would cover it.
        m_capture.endSession();
        // This call can return without a guide, for example while the pin coach is active, so the
        // guide is fetched again and tested for null.
        m_delegate.onboarding().showFirstLaunchGuide(false);
        if (FirstLaunchGuideWindow* shown = m_delegate.onboarding().firstLaunchGuide()) {
            if (captureShortcut)
                shown->startTourIfReady();
            else
                shown->highlightNextAction();
        }
        return;
    case CaptureRouting::Route::explainTourPractice:
        // The routing state does not include the selection, so it is tested here. Without a valid
        // one the request is dropped and the tour stays at its step.
        if (session && session->selection().isValid() && !session->ended() && !session->isSaving()
            && !session->isConfiguring()) {
            session->setAutomaticExplanationPending(false);
            session->process(ProcessMode::explain);
        }
        return;
    case CaptureRouting::Route::explainInSession:
        closeTourSummary();
        // The session explains its selection, or the next one the user makes.
        if (session && session->requestExplanation())
            return;
        m_capture.startCaptureTask(intent);
        return;
    case CaptureRouting::Route::startCapture:
        closeTourSummary();
        m_capture.startCaptureTask(intent);
        return;
    }
}

void CaptureRequestRouter::closeTourSummary()
{
    // A capture or explanation that goes ahead leaves the tour summary behind; a dropped
    // request, or one the guide takes, leaves it where it is.
    if (TourSummaryWindow* summary = m_delegate.onboarding().tourSummary())
        summary->close();
}
