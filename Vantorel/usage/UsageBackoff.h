#pragma once

#include <QtGlobal>

// When the next usage pass may start after one ended: the regular spacing after a success,
// doubling after each failure in a row, capped at six hours. Shared by uploads and by the
// deletion request that follows an opt-out.
namespace UsageBackoff {

constexpr double kSuccessSpacingSeconds = 900;
constexpr double kLongestDelaySeconds = 21'600;
constexpr qint64 kMostFailures = 5;

// The failure count after a pass: 0 after a success, else one more, at most `kMostFailures`.
qint64 failuresAfter(qint64 failures, bool succeeded);
// The wait after a pass that left `failures` consecutive failures: 900 s × 2^failures, at
// most six hours (900, 1,800, 3,600, 7,200, 14,400, 21,600 s).
double delaySeconds(qint64 failures);

}  // namespace UsageBackoff
