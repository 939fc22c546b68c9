/*
 * Computes where a pin lands and how far one zoom event may change it. The event functions turn
 * raw input into a multiplier, and boundedZoomFactor() can then raise that multiplier for a given
 * size; none of them keeps state.
 */
#include "capture-core/PinGeometry.h"

#include <algorithm>
#include <cmath>

#include "capture-core/PanelLayout.h"

namespace PinGeometry {

using CaptureCore::Rect;

CaptureCore::Rect fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre,
    const std::vector<Screen>& screens, const std::optional<Screen>& mainScreen)
{
    std::optional<Screen> screen;
    for (const Screen& candidate : screens) {
        if (candidate.frame.contains(centre)) {
            screen = candidate;
            break;
        }
    }
    if (!screen)
        screen = mainScreen;
    const Rect bounds = screen ? screen->visibleFrame.insetBy(kScreenInsetPoints, kScreenInsetPoints)
                               : Rect(0, 0, size.width, size.height);

    // Starting at 1 prevents enlargement, and taking the smaller ratio keeps the proportions: 2000
    // × 500 within 1000 × 1000 is scaled by 0.5 to 1000 × 250.
    double scale = 1;
    if (size.width > 0)
        scale = std::min(scale, bounds.width() / size.width);
    if (size.height > 0)
        scale = std::min(scale, bounds.height() / size.height);
    const double width = size.width * scale;
    const double height = size.height * scale;
    return CaptureCore::PanelLayout::clamp(Rect(centre.x - width / 2, centre.y - height / 2, width, height), bounds);
}

double wheelZoomFactor(double deltaY)
{
    // Non-finite input means no change, since a NaN would pass through the clamp and spoil the
    // frame.
    if (!std::isfinite(deltaY))
        return 1;
    return std::pow(kWheelZoomBase, std::clamp(deltaY, -kWheelDeltaLimit, kWheelDeltaLimit));
}

double pinchZoomFactor(double magnification)
{
    if (!std::isfinite(magnification))
        return 1;
    return std::max(magnification + 1, kMinimumPinchFactor);
}

double boundedZoomFactor(double factor, const CaptureCore::Size& size, const CaptureCore::Size& minimum)
{
    // A side of 100 with a minimum of 40 raises a factor of 0.3 to 0.4.
    double bounded = factor;
    if (size.width > 0)
        bounded = std::max(bounded, minimum.width / size.width);
    if (size.height > 0)
        bounded = std::max(bounded, minimum.height / size.height);
    return bounded;
}

}  // namespace PinGeometry
