/*
 * Answers the questions asked of a single mark: whether it is empty, where its arrow head lies,
 * whether a point grabs it and how it looks when moved. Checks that apply to any tool are made
 * here, and the tool's row in the table then supplies the shape-specific test. hitTest() goes
 * through isEmpty() first, so the grab functions see only finite, non-empty marks. The methods are
 * const, and moving a mark yields a changed copy.
 */
#include "capture/annotations/CaptureAnnotation.h"

#include <algorithm>
#include <cmath>

#include "capture/annotations/AnnotationToolRow.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// How far an arrow's head reaches back, relative to the stroke width and to the arrow.
constexpr double kArrowHeadWidthFactor = 22 * 0.25;
constexpr double kArrowHeadMaxShare = 0.6;
constexpr double kArrowHeadHalfWidthRatio = 0.55;
constexpr double kDefaultHitTolerancePoints = 6;

bool isFinite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool isPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

double distance(Point a, Point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

bool CaptureAnnotation::isEmpty() const
{
    // These checks come before the table call because the shape functions compute with the values
    // unchecked.
    if (bounds.isNull() || bounds.isInfinite() || !std::isfinite(bounds.origin.x) || !std::isfinite(bounds.origin.y)
        || !std::isfinite(bounds.size.width) || !std::isfinite(bounds.size.height))
        return true;
    for (const Point& p : std::as_const(points)) {
        if (!isFinite(p))
            return true;
    }
    if (!isPositiveFinite(style.width) || !isPositiveFinite(style.fontSize))
        return true;

    return AnnotationTools::row(tool).marksNothing(*this, bounds.standardized());
}

ArrowHead CaptureAnnotation::arrowHead() const
{
    if (points.isEmpty())
        return {};
    const Point s = points.first();
    const Point t = points.last();
    const double length = distance(s, t);
    // Without a length there is no direction to divide out, so the three corners fall on the tip.
    if (!(length > 0))
        return {t, t, t};
    const double ux = (t.x - s.x) / length;
    const double uy = (t.y - s.y) / length;
    // The smaller limit wins. At width 3 the stroke allows 16.5 points: an arrow 100 long gets a
    // head of 16.5, but one 20 long gets 12, which leaves some shaft visible.
    const double headLength = std::min(length * kArrowHeadMaxShare, style.width * kArrowHeadWidthFactor);
    const Point base {t.x - headLength * ux, t.y - headLength * uy};
    const double halfWidth = headLength * kArrowHeadHalfWidthRatio;
    // (-uy, ux) is the direction turned a quarter left with y up, so the first wing lies left of
    // the arrow's travel and the second right.
    return {
        base,
        Point {base.x - halfWidth * uy, base.y + halfWidth * ux},
        Point {base.x + halfWidth * uy, base.y - halfWidth * ux},
    };
}

bool CaptureAnnotation::hitTest(Point p, double tolerance) const
{
    if (isEmpty() || !isFinite(p))
        return false;
    // A tolerance that is not finite falls back to the default and a negative one to 0. A
    // tolerance of 6 with a stroke of 3 gives a reach of 7.5.
    double slack = tolerance;
    if (!std::isfinite(slack))
        slack = kDefaultHitTolerancePoints;
    else if (slack < 0)
        slack = 0;
    const double reach = slack + style.width * 0.5;
    return AnnotationTools::row(tool).grabs(*this, p, reach, bounds.standardized());
}

CaptureAnnotation CaptureAnnotation::translated(double dx, double dy) const
{
    CaptureAnnotation moved = *this;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return moved;
    // Writing through the copy detaches its shared point list, so the original's points stay put.
    // The copy keeps the same id.
    for (Point& p : moved.points) {
        p.x += dx;
        p.y += dy;
    }
    moved.bounds = bounds.offsetBy(dx, dy);
    return moved;
}
