/*
 * Stateless arithmetic: the caller keeps the failure count and passes it back in after each pass.
 */
#include "usage/UsageBackoff.h"

#include <algorithm>
#include <cmath>

namespace UsageBackoff {

qint64 failuresAfter(qint64 failures, bool succeeded)
{
    if (succeeded)
        return 0;
    return std::clamp<qint64>(failures + 1, 0, kMostFailures);
}

double delaySeconds(qint64 failures)
{
    const qint64 exponent = std::clamp<qint64>(failures, 0, kMostFailures);
    // Five failures give 900 × 32 = 28,800, cut to 21,600.
    return std::min(kSuccessSpacingSeconds * std::pow(2.0, double(exponent)), kLongestDelaySeconds);
}

}  // namespace UsageBackoff
