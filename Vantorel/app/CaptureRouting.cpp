/*
 * Decides from plain values where a capture request goes, what a new capture does to a running
 * one, and whether a menu command is enabled. The functions store and change nothing; their
 * callers act on the result. The order of the tests is part of each rule, because the first match
 * returns.
 */
#include "app/CaptureRouting.h"

namespace CaptureRouting {

Route route(const RequestState& state)
{
    // The pin coach and then the tour are asked before the busy flags, so those flags play no part
    // while either is active.
    if (state.pinCoachActive)
        return state.pinCoachHasPin ? Route::focusPinCoach : Route::ignore;
    if (state.tourActive) {
        // A tour without its capture has nothing left to guide; it never holds requests back.
        if (!state.tourHasCapture)
            return Route::endStrandedTour;
        if (state.intent == CaptureIntent::explain && state.tourAtClickAI)
            return Route::explainTourPractice;
        return state.tourHasRing ? Route::pulseTourRing : Route::ignore;
    }
    if (state.terminating || state.permissionWindowReopening || state.captureTaskRunning
        || (state.sessionRunning && state.sessionSaving))
        return Route::ignore;
    // With onboarding done, the guide still takes the hot key while it is the active window; a
    // request from elsewhere starts a capture instead.
    if (state.onboardingPending || (state.captureShortcut && state.guideIsKeyWindow))
        return Route::routeToGuide;
    if (state.intent == CaptureIntent::explain && state.sessionRunning)
        return Route::explainInSession;
    return Route::startCapture;
}

RunningSessionOutcome runningSessionOutcome(CaptureIntent intent, bool sessionRunning, bool sessionSaving,
    bool sessionConfiguring, bool sessionHasExplanation, bool pendingSpotlightTour)
{
    if (!sessionRunning)
        return RunningSessionOutcome::none;
    if (sessionSaving)
        return RunningSessionOutcome::keep;
    // A capture request during a plain capture closes it and starts nothing.
    if (intent == CaptureIntent::capture && !sessionConfiguring && !sessionHasExplanation && !pendingSpotlightTour)
        return RunningSessionOutcome::endOnly;
    // An explain request over a plain capture ends up here, and so does a capture request over one
    // that already has an explanation.
    return RunningSessionOutcome::replace;
}

bool isMenuCommandEnabled(MenuCommand command, const MenuState& state)
{
    if (state.terminating || state.permissionWindowReopening)
        return false;
    switch (command) {
    case MenuCommand::none:
        return true;
    case MenuCommand::checkForUpdates:
        return state.canCheckForUpdates;
    case MenuCommand::startCapture:
    case MenuCommand::startExplanation:
        return !state.captureTaskRunning && !state.sessionSaving;
    case MenuCommand::other:
        return true;
    }
    return true;
}

}  // namespace CaptureRouting
