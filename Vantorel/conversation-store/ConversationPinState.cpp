#include "conversation-store/ConversationPinState.h"

#include <cmath>

bool ConversationPinState::isValid() const
{
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    if (std::abs(x) > 10'000'000 || std::abs(y) > 10'000'000)
        return false;
    if (w < 40 || w > 16'384 || h < 36 || h > 16'384)
        return false;
    if (firstVisibleCharacter < 0 || firstVisibleCharacter > 1'000'000'000)
        return false;
    return std::isfinite(firstVisibleLineOffset) && firstVisibleLineOffset >= 0 && firstVisibleLineOffset <= 1'024;
}
