#pragma once

#include "capture/session/CaptureSession.h"

class AppDelegate;
class CaptureController;

// Where each capture request goes: the hot keys, the status menu and onboarding ask here. It
// gathers the application's state, lets CaptureRouting decide, and carries the decision out
// (the guide, the tour, the running session or a new capture).
class CaptureRequestRouter {
public:
    CaptureRequestRouter(AppDelegate& delegate, CaptureController& capture);

    // Every capture request: captureShortcut is true only for the capture hot key.
    void routeCaptureRequest(CaptureIntent intent, bool captureShortcut);
    void startCapture();
    void startExplanation();

private:
    void closeTourSummary();

    AppDelegate& m_delegate;
    CaptureController& m_capture;
};
