/*
 * Forces a pin state's frame and reading position into fixed ranges, value by value; whatever has
 * no range here is copied unchanged.
 */
#include "conversations/coordinator/PinStateClamp.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaximumOriginPoints = 10'000'000;
constexpr double kMinimumWidthPoints = 40;
constexpr double kMinimumHeightPoints = 36;
constexpr double kMaximumSidePoints = 16'384;
constexpr qint64 kMaximumCharacter = 1'000'000'000;
constexpr double kMaximumLineOffsetPoints = 1'024;

// The finite check comes first because std::clamp hands NaN back unchanged, every comparison with
// NaN being false. An infinite value takes the fallback too, not the nearer bound.
double clampFinite(double value, double low, double high, double fallback)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

}  // namespace

ConversationPinState clampedPinState(const ConversationPinState& state)
{
    ConversationPinState result = state;
    const QRectF frame = state.frame;
    // A width of 12 becomes 40 and one of 20000 becomes 16384; a NaN width becomes 40.
    result.frame = QRectF(clampFinite(frame.x(), -kMaximumOriginPoints, kMaximumOriginPoints, 0),
        clampFinite(frame.y(), -kMaximumOriginPoints, kMaximumOriginPoints, 0),
        clampFinite(frame.width(), kMinimumWidthPoints, kMaximumSidePoints, kMinimumWidthPoints),
        clampFinite(frame.height(), kMinimumHeightPoints, kMaximumSidePoints, kMinimumHeightPoints));
    result.firstVisibleCharacter = std::clamp<qint64>(state.firstVisibleCharacter, 0, kMaximumCharacter);
    result.firstVisibleLineOffset = clampFinite(state.firstVisibleLineOffset, 0, kMaximumLineOffsetPoints, 0);
    return result;
}
