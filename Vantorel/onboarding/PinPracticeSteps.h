#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The pin practice coach's two phases and its placement beside the practised pin. Global
// logical coordinates, y downward.
namespace PinPracticeSteps {

enum class Phase {
    drag,  // move the pin
    doubleClick,  // close it with a double-click
};

constexpr double kMinimumMove = 24;
constexpr double kCoachGap = 12;
constexpr double kCoachAreaInset = 8;

// Whether a drag from `start` to `end` is a move the coach counts: the same size, and the
// origin moved by at least kMinimumMove.
bool isPracticeMove(const QRectF& start, const QRectF& end);

// The coach window of `size` beside the pin: below, above, right or left, the first that lies
// wholly inside the visible frame less kCoachAreaInset; none: below, clamped into it.
QRectF coachFrame(const QRectF& pin, const QRectF& visibleFrame, const QSizeF& size);

struct PhaseContent {
    QString caption;  // source text
    QString cue;
    QString symbol;
    // The hint's animation: a horizontal offset (drag) or a scale (double-click).
    bool scales = false;
    QList<double> values;
    QList<double> keyTimes;
    int durationMs = 0;
};

PhaseContent content(Phase phase);

}  // namespace PinPracticeSteps

// Where the tour summary opens beside the practice pin.
namespace TourSummaryPlacement {

constexpr double kGap = 12;

// The candidate right, left, below and above the anchor (each clamped into `visible`) that
// overlaps the anchor least; the earlier wins a tie.
QRectF frame(const QRectF& anchor, const QSizeF& size, const QRectF& visible);

}  // namespace TourSummaryPlacement
