#pragma once

#include "capture-core/Geometry.h"

class PinWindow;

// What a pin tells the pin practice coach while the coach teaches it.
class PinPracticeInteractionObserver {
public:
    virtual ~PinPracticeInteractionObserver() = default;

    // The user starts to move the pin, which then has `frame`.
    virtual void pinDidBeginDrag(PinWindow* pin, const CaptureCore::Rect& frame) = 0;
    // False keeps the pin open.
    virtual bool pinShouldClose(PinWindow* pin) = 0;
    // Called by the coach itself once it sees the button released; `frame` is the pin's frame
    // when the drag began.
    virtual void pinDidEndDrag(PinWindow* pin, const CaptureCore::Rect& frame) = 0;
};
