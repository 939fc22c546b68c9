#pragma once

#include <optional>
#include <vector>

#include "capture-core/Geometry.h"

// The frame arithmetic of image pins, in global points with y up: fitting a pin onto the
// screen under its centre, and the zoom factors of the wheel, the pinch and the minimum size.
namespace PinGeometry {

// Pins keep this far inside the visible frame of their screen.
constexpr double kScreenInsetPoints = 8;
// Neither side of a pin goes below this.
constexpr double kMinimumSidePoints = 40;
// One unit of wheel travel zooms by this factor; one event counts at most this many units.
constexpr double kWheelZoomBase = 1.015;
constexpr double kWheelDeltaLimit = 10;
// A pinch never zooms out by more than this in one event.
constexpr double kMinimumPinchFactor = 0.5;

struct Screen {
    CaptureCore::Rect frame;
    CaptureCore::Rect visibleFrame;
};

// A frame of `size` centred on `centre`, scaled down (never up) to fit the visible frame,
// less the inset, of the first screen whose frame holds the centre (else `mainScreen`), and
// pushed inside it. Without any screen the bounds are a rectangle of `size` at the origin.
CaptureCore::Rect fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre,
    const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen);

// The zoom of one wheel event whose vertical travel is `deltaY` units (clamped to ±10).
double wheelZoomFactor(double deltaY);
// The zoom of one pinch event of `magnification` (0 means no change).
double pinchZoomFactor(double magnification);
// `factor` raised where needed so that a frame of `size` keeps both sides at `minimum` or more.
double boundedZoomFactor(double factor, const CaptureCore::Size& size, const CaptureCore::Size& minimum);

}  // namespace PinGeometry
