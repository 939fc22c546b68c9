#include "capture/annotations/AnnotationDraftBounds.h"

#include <algorithm>

#include "capture/annotations/AnnotationToolRow.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

Rect boxAround(const QList<Point>& points)
{
    double minX = points.first().x;
    double maxX = minX;
    double minY = points.first().y;
    double maxY = minY;
    for (const Point& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

// Widens [low, low + length] around its middle to at least `minimum`, then slides it back
// inside [lowest, highest] (shrinking it only when that span itself is narrower).
std::pair<double, double> widened(double low, double length, double minimum, double lowest, double highest)
{
    if (length >= minimum)
        return {low, length};
    const double span = std::min(minimum, std::max(0.0, highest - lowest));
    double start = low + length / 2 - span / 2;
    start = std::clamp(start, lowest, std::max(lowest, highest - span));
    return {start, span};
}

}  // namespace

namespace AnnotationDraftBounds {

Rect of(AnnotationTool tool, const QList<Point>& points, const Rect& within)
{
    if (points.isEmpty())
        return Rect::null();
    const Rect box = boxAround(points);
    // A click without movement marks nothing: its empty box drops it.
    const bool moved = box.width() > 0 || box.height() > 0;
    const double thickness = AnnotationTools::row(tool).minimumThickness;
    if (!(thickness > 0) || within.isNull() || !moved)
        return box;
    const Rect limits = within.standardized();
    const auto [x, width] = widened(box.minX(), box.width(), thickness, limits.minX(), limits.maxX());
    const auto [y, height] = widened(box.minY(), box.height(), thickness, limits.minY(), limits.maxY());
    return Rect(x, y, width, height);
}

}  // namespace AnnotationDraftBounds
