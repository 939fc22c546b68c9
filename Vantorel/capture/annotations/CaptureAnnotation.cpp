#include "capture/annotations/CaptureAnnotation.h"

#include <algorithm>
#include <cmath>

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// How far an arrow's head reaches back, relative to the stroke width and to the arrow.
constexpr double kArrowHeadWidthFactor = 22 * 0.25;
constexpr double kArrowHeadMaxShare = 0.6;
constexpr double kArrowHeadHalfWidthRatio = 0.55;
// Arrows and lines shorter than this are accidental clicks.
constexpr double kMinimumStrokeLengthPoints = 1;
constexpr double kDefaultHitTolerancePoints = 6;
constexpr double kTextHitMarginPoints = 3;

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

double distanceToSegment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    double k = 0;
    if (lengthSquared != 0)
        k = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    return std::hypot(p.x - a.x - k * dx, p.y - a.y - k * dy);
}

double cross(Point o, Point a, Point b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Inside the triangle under the non-zero winding rule, which for a triangle is "inside,
// whichever way round it runs". A degenerate triangle has no inside.
bool triangleContains(Point a, Point b, Point c, Point p)
{
    if (cross(a, b, c) == 0)
        return false;
    const double d1 = cross(a, b, p);
    const double d2 = cross(b, c, p);
    const double d3 = cross(c, a, p);
    const bool anyNegative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool anyPositive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(anyNegative && anyPositive);
}

// The ellipse inscribed in a box; a box without positive width and height holds no point.
bool ellipseContains(const Rect& box, Point p)
{
    if (box.isNull() || !(box.width() > 0) || !(box.height() > 0))
        return false;
    const double nx = (p.x - box.midX()) / (box.width() / 2);
    const double ny = (p.y - box.midY()) / (box.height() / 2);
    return nx * nx + ny * ny <= 1;
}

}  // namespace

bool CaptureAnnotation::isEmpty() const
{
    if (bounds.isNull() || bounds.isInfinite() || !std::isfinite(bounds.origin.x) || !std::isfinite(bounds.origin.y)
        || !std::isfinite(bounds.size.width) || !std::isfinite(bounds.size.height))
        return true;
    for (const Point& p : std::as_const(points)) {
        if (!isFinite(p))
            return true;
    }
    if (!isPositiveFinite(style.width) || !isPositiveFinite(style.fontSize))
        return true;

    const Rect box = bounds.standardized();
    switch (tool) {
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        return points.size() < 2 || distance(points.first(), points.last()) <= kMinimumStrokeLengthPoints;
    case AnnotationTool::pen:
        return points.isEmpty();
    case AnnotationTool::text:
        return box.width() == 0 || box.height() == 0 || text.trimmed().isEmpty();
    case AnnotationTool::rectangle:
    case AnnotationTool::ellipse:
    case AnnotationTool::highlighter:
    case AnnotationTool::mosaic:
    case AnnotationTool::redact:
        return box.width() == 0 || box.height() == 0;
    }
    return true;
}

ArrowHead CaptureAnnotation::arrowHead() const
{
    if (points.isEmpty())
        return {};
    const Point s = points.first();
    const Point t = points.last();
    const double length = distance(s, t);
    if (!(length > 0))
        return {t, t, t};
    const double ux = (t.x - s.x) / length;
    const double uy = (t.y - s.y) / length;
    const double headLength = std::min(length * kArrowHeadMaxShare, style.width * kArrowHeadWidthFactor);
    const Point base {t.x - headLength * ux, t.y - headLength * uy};
    const double halfWidth = headLength * kArrowHeadHalfWidthRatio;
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
    double slack = tolerance;
    if (!std::isfinite(slack))
        slack = kDefaultHitTolerancePoints;
    else if (slack < 0)
        slack = 0;
    const double reach = slack + style.width * 0.5;
    const Rect box = bounds.standardized();

    switch (tool) {
    case AnnotationTool::rectangle:
        return box.insetBy(-reach, -reach).contains(p) && !box.insetBy(reach, reach).contains(p);
    case AnnotationTool::ellipse:
        return ellipseContains(box.insetBy(-reach, -reach), p) && !ellipseContains(box.insetBy(reach, reach), p);
    case AnnotationTool::arrow: {
        if (points.isEmpty())
            return false;
        const Point tip = points.last();
        if (distanceToSegment(p, points.first(), tip) <= reach)
            return true;
        const ArrowHead head = arrowHead();
        return triangleContains(tip, head.leftWing, head.rightWing, p)
            || distanceToSegment(p, tip, head.leftWing) <= reach || distanceToSegment(p, tip, head.rightWing) <= reach;
    }
    case AnnotationTool::line:
        if (points.isEmpty())
            return false;
        return distanceToSegment(p, points.first(), points.last()) <= reach;
    case AnnotationTool::pen:
        if (points.isEmpty())
            return false;
        if (points.size() == 1)
            return distance(p, points.first()) <= reach;
        for (qsizetype i = 1; i < points.size(); ++i) {
            if (distanceToSegment(p, points.at(i - 1), points.at(i)) <= reach)
                return true;
        }
        return false;
    case AnnotationTool::text:
        return box.insetBy(-kTextHitMarginPoints, -kTextHitMarginPoints).contains(p);
    case AnnotationTool::highlighter:
    case AnnotationTool::mosaic:
    case AnnotationTool::redact:
        return box.contains(p);
    }
    return false;
}

CaptureAnnotation CaptureAnnotation::translated(double dx, double dy) const
{
    CaptureAnnotation moved = *this;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return moved;
    for (Point& p : moved.points) {
        p.x += dx;
        p.y += dy;
    }
    moved.bounds = bounds.offsetBy(dx, dy);
    return moved;
}
