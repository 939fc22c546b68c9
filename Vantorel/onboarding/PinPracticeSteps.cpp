/*
 * Pure geometry and content for the practice coach, plus the placement of the tour summary. Both
 * placements try four sides of a rectangle but choose differently: coachFrame() takes the first
 * side that fits unclamped, while TourSummaryPlacement::frame() clamps all four and compares how
 * much they cover. Neither keeps state.
 */
#include "onboarding/PinPracticeSteps.h"

#include <cmath>

#include "capture-core/PanelLayout.h"

namespace {

QRectF clampInto(const QRectF& frame, const QRectF& bounds)
{
    const CaptureCore::Rect clamped = CaptureCore::PanelLayout::clamp(
        CaptureCore::Rect(frame.x(), frame.y(), frame.width(), frame.height()),
        CaptureCore::Rect(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
    return QRectF(clamped.origin.x, clamped.origin.y, clamped.size.width, clamped.size.height);
}

double overlap(const QRectF& a, const QRectF& b)
{
    const QRectF inner = a.intersected(b);
    return inner.isEmpty() ? 0 : inner.width() * inner.height();
}

}  // namespace

namespace PinPracticeSteps {

bool isPracticeMove(const QRectF& start, const QRectF& end)
{
    // A resize can shift the origin too, so a changed size does not count. Moving by 10, 20 is
    // about 22.4 and falls short of 24; 18, 16 is about 24.1 and passes.
    if (start.size() != end.size())
        return false;
    return std::hypot(end.x() - start.x(), end.y() - start.y()) >= kMinimumMove;
}

QRectF coachFrame(const QRectF& pin, const QRectF& visibleFrame, const QSizeF& size)
{
    const QRectF area = visibleFrame.adjusted(kCoachAreaInset, kCoachAreaInset, -kCoachAreaInset, -kCoachAreaInset);
    const double w = size.width();
    const double h = size.height();
    const QRectF candidates[] = {
        {pin.center().x() - w / 2, pin.bottom() + kCoachGap, w, h},
        {pin.center().x() - w / 2, pin.top() - kCoachGap - h, w, h},
        {pin.right() + kCoachGap, pin.center().y() - h / 2, w, h},
        {pin.left() - kCoachGap - w, pin.center().y() - h / 2, w, h},
    };
    // For a 282 x 76 coach in a 1920 x 1040 frame, the area ends at y 1032. A pin from y 900 to
    // 1000 would put it at 1012 to 1088, so it goes above, at y 812.
    for (const QRectF& candidate : candidates) {
        if (area.contains(candidate))
            return candidate;
    }
    return clampInto(candidates[0], area);
}

PhaseContent content(Phase phase)
{
    // The icon rests until 240 ms, slides 9 px by 928 ms, holds until 1280 ms and returns by 1600
    // ms.
    if (phase == Phase::drag)
        return {QStringLiteral("拖动移动"), QStringLiteral("→"), QStringLiteral("hand.draw.fill"), false,
            {0, 0, 9, 9, 0}, {0, 0.15, 0.58, 0.8, 1}, 1600};
    // Two dips to 0.76, at 135 ms and about 392 ms, mimic the two clicks; the rest of the loop is
    // a pause.
    return {QStringLiteral("双击关闭"), QStringLiteral("×2"), QStringLiteral("computermouse"), true,
        {1, 0.76, 1, 0.76, 1, 1}, {0, 0.1, 0.19, 0.29, 0.39, 1}, 1350};
}

}  // namespace PinPracticeSteps

namespace TourSummaryPlacement {

QRectF frame(const QRectF& anchor, const QSizeF& size, const QRectF& visible)
{
    const double w = size.width();
    const double h = size.height();
    const QRectF candidates[] = {
        {anchor.right() + kGap, anchor.center().y() - h / 2, w, h},
        {anchor.left() - w - kGap, anchor.center().y() - h / 2, w, h},
        {anchor.center().x() - w / 2, anchor.bottom() + kGap, w, h},
        {anchor.center().x() - w / 2, anchor.top() - h - kGap, w, h},
    };
    QRectF best = clampInto(candidates[0], visible);
    double bestOverlap = overlap(best, anchor);
    for (int i = 1; i < 4; ++i) {
        const QRectF candidate = clampInto(candidates[i], visible);
        const double candidateOverlap = overlap(candidate, anchor);
        // The strict comparison keeps the earlier side on a tie, so the right wins when nothing
        // overlaps there.
        if (candidateOverlap < bestOverlap) {
            best = candidate;
            bestOverlap = candidateOverlap;
        }
    }
    // Takes the clamped position but the requested size, whatever size the clamp returned.
    return QRectF(best.topLeft(), size);
}

}  // namespace TourSummaryPlacement
