/*
 * Decides from plain geometry whether a mark is too small to count and whether a point grabs it.
 * The functions are reached through the tool table from CaptureAnnotation::isEmpty and hitTest,
 * which check for finite values and standardise the box beforehand. Outlined shapes and strokes
 * measure how near the point is, using reach, while filled boxes and text take their whole area.
 * The functions share no state, and the helpers at the top carry the distance, triangle and
 * ellipse tests.
 */
#include "capture/annotations/AnnotationToolShapes.h"

#include <algorithm>
#include <cmath>

#include "capture/annotations/CaptureAnnotation.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

double distance(Point a, Point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Projects p onto the line and clamps the result to the segment's ends. For a segment from (0,0)
// to (10,0), the point (3,4) gives k = 0.3 and distance 4, while (13,4) gives k = 1.3, clamped to
// 1, and distance 5.
double distanceToSegment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // Stays 0 when both ends coincide, which avoids dividing by zero and yields the distance to a.
    double k = 0;
    if (lengthSquared != 0)
        k = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    return std::hypot(p.x - a.x - k * dx, p.y - a.y - k * dy);
}

// Twice the signed area of the triangle o, a, b: positive when it runs counterclockwise with y up,
// zero when the three points are in line.
double cross(Point o, Point a, Point b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Inside the triangle under the non-zero winding rule, which for a triangle is "inside,
// whichever way round it runs". A degenerate triangle has no inside.
bool triangleContains(Point a, Point b, Point c, Point p)
{
    // A head collapsed to one point would make the three products below zero, and every point
    // would then count as inside. arrowHead() returns such a head for an arrow of no length.
    if (cross(a, b, c) == 0)
        return false;
    const double d1 = cross(a, b, p);
    const double d2 = cross(b, c, p);
    const double d3 = cross(c, a, p);
    const bool anyNegative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool anyPositive = d1 > 0 || d2 > 0 || d3 > 0;
    // A zero product means p is in line with a side and rules nothing out, so points on the edge
    // are inside.
    return !(anyNegative && anyPositive);
}

// The ellipse inscribed in a box; a box without positive width and height holds no point.
bool ellipseContains(const Rect& box, Point p)
{
    // Shrinking a small box by reach can leave no positive size; this also keeps the divisions
    // below away from zero.
    if (box.isNull() || !(box.width() > 0) || !(box.height() > 0))
        return false;
    const double nx = (p.x - box.midX()) / (box.width() / 2);
    const double ny = (p.y - box.midY()) / (box.height() / 2);
    return nx * nx + ny * ny <= 1;
}

}  // namespace

namespace AnnotationToolShapes {

bool flatBox(const CaptureAnnotation&, const Rect& box)
{
    return box.width() == 0 || box.height() == 0;
}

bool shortSegment(const CaptureAnnotation& annotation, const Rect&)
{
    const QList<Point>& points = annotation.points;
    // The size is tested first because first() and last() need a point. A segment of exactly the
    // minimum length still counts as nothing.
    return points.size() < 2 || distance(points.first(), points.last()) <= kMinimumStrokeLengthPoints;
}

bool noPoints(const CaptureAnnotation& annotation, const Rect&)
{
    return annotation.points.isEmpty();
}

bool blankText(const CaptureAnnotation& annotation, const Rect& box)
{
    return flatBox(annotation, box) || annotation.text.trimmed().isEmpty();
}

bool boxOutline(const CaptureAnnotation&, Point p, double reach, const Rect& box)
{
    // The edge is a band between the box grown by reach and the box shrunk by it. For a box from 0
    // to 100 and a reach of 5, x = 4 at mid-height grabs and x = 50 does not.
    return box.insetBy(-reach, -reach).contains(p) && !box.insetBy(reach, reach).contains(p);
}

bool ellipseOutline(const CaptureAnnotation&, Point p, double reach, const Rect& box)
{
    return ellipseContains(box.insetBy(-reach, -reach), p) && !ellipseContains(box.insetBy(reach, reach), p);
}

bool arrow(const CaptureAnnotation& annotation, Point p, double reach, const Rect&)
{
    const QList<Point>& points = annotation.points;
    if (points.isEmpty())
        return false;
    const Point tip = points.last();
    if (distanceToSegment(p, points.first(), tip) <= reach)
        return true;
    const ArrowHead head = annotation.arrowHead();
    // The base side gets no distance test of its own; behind it, a point grabs only through the
    // shaft.
    return triangleContains(tip, head.leftWing, head.rightWing, p) || distanceToSegment(p, tip, head.leftWing) <= reach
        || distanceToSegment(p, tip, head.rightWing) <= reach;
}

bool segment(const CaptureAnnotation& annotation, Point p, double reach, const Rect&)
{
    const QList<Point>& points = annotation.points;
    if (points.isEmpty())
        return false;
    return distanceToSegment(p, points.first(), points.last()) <= reach;
}

bool path(const CaptureAnnotation& annotation, Point p, double reach, const Rect&)
{
    const QList<Point>& points = annotation.points;
    if (points.isEmpty())
        return false;
    // The loop below starts at the second point and would never grab a mark drawn as a single dot.
    if (points.size() == 1)
        return distance(p, points.first()) <= reach;
    for (qsizetype i = 1; i < points.size(); ++i) {
        if (distanceToSegment(p, points.at(i - 1), points.at(i)) <= reach)
            return true;
    }
    return false;
}

bool textBox(const CaptureAnnotation&, Point p, double, const Rect& box)
{
    // The negative inset enlarges the box. reach is ignored, so the stroke width does not affect
    // how text is grabbed.
    return box.insetBy(-kTextGrabMarginPoints, -kTextGrabMarginPoints).contains(p);
}

bool filledBox(const CaptureAnnotation&, Point p, double, const Rect& box)
{
    return box.contains(p);
}

}  // namespace AnnotationToolShapes
