#pragma once

#include "capture/session-interface/CaptureTour.h"

// The decisions of capture dispatch, free of windows: where a capture request goes, what a new
// capture does to the one that runs, and which status-menu commands are enabled. The
// application delegate gathers the state and carries the decision out.
namespace CaptureRouting {

// What the delegate knows when a capture request arrives.
struct RequestState {
    CaptureIntent intent = CaptureIntent::capture;
    // True only for the capture hot key.
    bool captureShortcut = false;

    bool pinCoachActive = false;
    bool pinCoachHasPin = false;
    bool tourActive = false;
    bool tourAtClickAI = false;
    bool tourHasRing = false;
    // The tour's practice capture is still open and in front (not ended, not put aside).
    bool tourHasCapture = false;

    bool terminating = false;
    bool permissionWindowReopening = false;
    bool captureTaskRunning = false;
    bool sessionRunning = false;
    bool sessionSaving = false;

    bool onboardingPending = false;
    bool guideIsKeyWindow = false;
};

enum class Route {
    // Dropped without a message.
    ignore,
    // The pin coach runs: its pin and its window come to the front.
    focusPinCoach,
    // The tour waits for the explain hot key on its practice selection.
    explainTourPractice,
    // Any other request during the tour makes its ring pulse.
    pulseTourRing,
    // The tour lost its practice capture: it ends, and the request is routed again without it.
    endStrandedTour,
    // Onboarding takes the request.
    routeToGuide,
    // The running capture is asked to explain; when it refuses, a capture starts.
    explainInSession,
    startCapture,
};

Route route(const RequestState& state);

// What starting a capture does to the capture that runs.
enum class RunningSessionOutcome {
    // No capture runs: start one.
    none,
    // The running capture is saving: nothing happens.
    keep,
    // The running capture ends and no new one starts.
    endOnly,
    // The running capture is replaced by a new one.
    replace,
};

RunningSessionOutcome runningSessionOutcome(CaptureIntent intent, bool sessionRunning, bool sessionSaving,
    bool sessionConfiguring, bool sessionHasExplanation, bool pendingSpotlightTour);

// The status-menu commands whose enabling has a rule.
enum class MenuCommand {
    // An item without an action (a submenu).
    none,
    startCapture,
    startExplanation,
    checkForUpdates,
    other,
};

struct MenuState {
    bool terminating = false;
    bool permissionWindowReopening = false;
    bool captureTaskRunning = false;
    bool sessionSaving = false;
    bool canCheckForUpdates = false;
};

bool isMenuCommandEnabled(MenuCommand command, const MenuState& state);

}  // namespace CaptureRouting
