/*
 * Computes where a pin can be grabbed for resizing and which frame a drag produces, with no state
 * of its own. handleRects() lays out the grab areas, and cursorRegions() cuts holes out of them by
 * way of subtract(). resizedFrame() works on its own: it finds the point that stays fixed, derives
 * the wanted size, limits it by the minimum and the bounds, and then places the result from the
 * fixed point.
 */
#include "pins/PinResizeGeometry.h"

#include <algorithm>
#include <cmath>

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;

namespace PinResizeGeometry {

namespace {

bool changesWidth(Handle handle)
{
    // Corners change both sides, so they pass this test and the one for the height.
    return handle != Handle::bottom && handle != Handle::top;
}

bool changesHeight(Handle handle)
{
    return handle != Handle::left && handle != Handle::right;
}

// -1: the handle moves the minimum side, +1: the maximum side, 0: neither (grows about the centre).
int horizontalSide(Handle handle)
{
    switch (handle) {
    case Handle::left:
    case Handle::bottomLeft:
    case Handle::topLeft:
        return -1;
    case Handle::right:
    case Handle::bottomRight:
    case Handle::topRight:
        return 1;
    default:
        return 0;
    }
}

int verticalSide(Handle handle)
{
    switch (handle) {
    case Handle::bottom:
    case Handle::bottomLeft:
    case Handle::bottomRight:
        return -1;
    case Handle::top:
    case Handle::topLeft:
    case Handle::topRight:
        return 1;
    default:
        return 0;
    }
}

}  // namespace

bool isCorner(Handle handle)
{
    return handle == Handle::bottomLeft || handle == Handle::bottomRight || handle == Handle::topLeft
        || handle == Handle::topRight;
}

std::vector<std::pair<Handle, Rect>> handleRects(const Rect& bounds)
{
    const double w = bounds.width();
    const double h = bounds.height();
    // For 300 by 200 points a third would be 66.7, so corners are 20 and strips 12 thick. For 30
    // by 24 both are 8, and the bottom strip is 30 - 16 = 14 long.
    const double s = std::min(std::min(w, h) / 3, kMaximumCornerPoints);
    const double m = std::min(s, kMaximumEdgePoints);
    const double minX = bounds.minX();
    const double minY = bounds.minY();
    const double maxX = bounds.maxX();
    const double maxY = bounds.maxY();
    const double edgeHeight = std::max(h - 2 * s, 0.0);
    const double edgeWidth = std::max(w - 2 * s, 0.0);
    return {
        {Handle::left, Rect(minX, minY + s, m, edgeHeight)},
        {Handle::right, Rect(maxX - m, minY + s, m, edgeHeight)},
        {Handle::bottom, Rect(minX + s, minY, edgeWidth, m)},
        {Handle::top, Rect(minX + s, maxY - m, edgeWidth, m)},
        {Handle::bottomLeft, Rect(minX, minY, s, s)},
        {Handle::bottomRight, Rect(maxX - s, minY, s, s)},
        {Handle::topLeft, Rect(minX, maxY - s, s, s)},
        {Handle::topRight, Rect(maxX - s, maxY - s, s, s)},
    };
}

std::vector<Rect> subtract(const Rect& piece, const Rect& hole)
{
    // A hole from 4 to 6 both ways in a piece from 0 to 10 leaves strips of 4 by 10 left and
    // right, and 2 by 4 below and above. A hole that covers the piece leaves an empty list.
    const Rect cut = piece.intersection(hole);
    if (!piece.intersects(hole) || cut.isEmpty())
        return {piece};
    std::vector<Rect> pieces;
    // Drops the strips without area that arise where the hole reaches the piece's edge.
    const auto keep = [&pieces](const Rect& rect) {
        if (!rect.isEmpty())
            pieces.push_back(rect);
    };
    keep(Rect(piece.minX(), piece.minY(), cut.minX() - piece.minX(), piece.height()));
    keep(Rect(cut.maxX(), piece.minY(), piece.maxX() - cut.maxX(), piece.height()));
    keep(Rect(cut.minX(), piece.minY(), cut.width(), cut.minY() - piece.minY()));
    keep(Rect(cut.minX(), cut.maxY(), cut.width(), piece.maxY() - cut.maxY()));
    return pieces;
}

std::vector<std::pair<Handle, Rect>> cursorRegions(const Rect& bounds, const std::vector<Rect>& holes)
{
    std::vector<std::pair<Handle, Rect>> regions;
    for (const auto& [handle, rect] : handleRects(bounds)) {
        std::vector<Rect> pieces {rect};
        // Each hole cuts what the earlier ones left, so holes may overlap, and one handle may end
        // up with several pieces or none.
        for (const Rect& hole : holes) {
            std::vector<Rect> remaining;
            for (const Rect& piece : pieces) {
                for (const Rect& part : subtract(piece, hole))
                    remaining.push_back(part);
            }
            pieces = std::move(remaining);
        }
        for (const Rect& piece : pieces) {
            if (!piece.isEmpty())
                regions.emplace_back(handle, piece);
        }
    }
    return regions;
}

Rect resizedFrame(const Rect& start, Handle handle, const Point& delta, const Size& minimumSize, bool keepsAspectRatio,
    const std::optional<Rect>& bounds)
{
    const double w = start.size.width;
    const double h = start.size.height;
    // Written as a negation so that NaN is caught too; the ratio below divides by both sides.
    if (!(w > 0) || !(h > 0))
        return start;
    const double mw = std::max(minimumSize.width, 1.0);
    const double mh = std::max(minimumSize.height, 1.0);

    const int xSide = horizontalSide(handle);
    const int ySide = verticalSide(handle);
    // The fixed point: the opposite side, or the centre line for a side the handle leaves alone.
    const double ax = xSide < 0 ? start.maxX() : xSide > 0 ? start.minX() : start.midX();
    const double ay = ySide < 0 ? start.maxY() : ySide > 0 ? start.minY() : start.midY();
    // Positive means growing: dragging the left handle by -10 gives +10. A side the handle leaves
    // alone gets 0.
    const double dw = xSide * delta.x;
    const double dh = ySide * delta.y;

    double width = changesWidth(handle) ? std::max(mw, w + dw) : w;
    double height = changesHeight(handle) ? std::max(mh, h + dh) : h;

    std::optional<double> availableWidth;
    std::optional<double> availableHeight;
    // The room between the fixed point and the bounds. About a centre line the nearer bound counts
    // twice: a centre at 100 within 0 to 500 allows 200.
    if (bounds) {
        availableWidth = xSide < 0 ? ax - bounds->minX()
            : xSide > 0            ? bounds->maxX() - ax
                                   : 2 * std::min(bounds->maxX() - ax, ax - bounds->minX());
        availableHeight = ySide < 0 ? ay - bounds->minY()
            : ySide > 0             ? bounds->maxY() - ay
                                    : 2 * std::min(bounds->maxY() - ay, ay - bounds->minY());
    }

    // The minimum wins over the bounds: with 30 points of room and a minimum of 80 the side stays
    // 80 and passes the bound.
    if (!keepsAspectRatio) {
        if (availableWidth && changesWidth(handle))
            width = std::min(width, std::max(mw, *availableWidth));
        if (availableHeight && changesHeight(handle))
            height = std::min(height, std::max(mh, *availableHeight));
    } else {
        // One side leads and the other follows. At a corner it is the side with the larger
        // relative change: 200 by 100 dragged by 20 and 30 at the top right compares 0.1 with 0.3,
        // so the height of 130 leads and the width becomes 260.
        const double ratio = w / h;
        if (!changesWidth(handle))
            width = height * ratio;
        else if (isCorner(handle) && std::abs(dw / w) < std::abs(dh / h))
            width = height * ratio;
        // The smallest width at which both minimums hold: for 80 by 60 at a ratio of 2 it is 120.
        const double minimumWidth = std::max(mw, mh * ratio);
        width = std::max(width, minimumWidth);
        if (availableWidth && availableHeight)
            width = std::min(width, std::max(minimumWidth, std::min(*availableWidth, *availableHeight * ratio)));
        // Derived last, from the limited width, so that no limit above can break the ratio.
        height = width / ratio;
    }

    // Growing at the left moves the origin: a frame from 100 to 300 widened to 240 starts at 60,
    // and its right edge stays at 300.
    const double x = xSide < 0 ? ax - width : xSide > 0 ? ax : ax - width / 2;
    const double y = ySide < 0 ? ay - height : ySide > 0 ? ay : ay - height / 2;
    return Rect(x, y, width, height);
}

}  // namespace PinResizeGeometry
