/*
 * Places the toolbar and the result panel by trying positions in order of preference and taking
 * the first with room. Both work in the screen less a margin and end in clamp() when nothing
 * better is found. The result panel depends on where the toolbar already stands, so the toolbar's
 * rectangle has to be settled first.
 */
#include "capture-core/PanelLayout.h"

#include <algorithm>

namespace CaptureCore {

namespace {

constexpr double kScreenMarginPoints = 8;
constexpr double kPanelGapPoints = 8;
constexpr double kToolbarGapPoints = 12;
constexpr double kLeastSqueezedHeightBesideSelectionPoints = 160;
constexpr double kLeastSqueezedHeightAtScreenEdgePoints = 120;

}  // namespace

Rect PanelLayout::clamp(const Rect& frame, const Rect& bounds)
{
    const double width = std::min(frame.width(), bounds.width());
    const double height = std::min(frame.height(), bounds.height());
    // The width is already limited to the bounds, so the upper limit cannot fall below their
    // minimum. In bounds 0 to 100, a frame 30 wide at x 90 moves to 70.
    const double x = std::min(std::max(frame.minX(), bounds.minX()), bounds.maxX() - width);
    const double y = std::min(std::max(frame.minY(), bounds.minY()), bounds.maxY() - height);
    return Rect(x, y, width, height);
}

Rect PanelLayout::toolbar(const Rect& selection, const Size& size, const Rect& screen)
{
    const Rect area = screen.insetBy(kScreenMarginPoints, kScreenMarginPoints);
    const double x = selection.maxX() - size.width;
    double y = selection.minY() - kToolbarGapPoints - size.height;
    if (area.minY() > y)
        y = selection.maxY() + kToolbarGapPoints;
    // With no room below or above, the toolbar goes inside the selection, just over its bottom
    // edge.
    if (y + size.height > area.maxY())
        y = selection.minY() + kToolbarGapPoints;
    return clamp(Rect(x, y, size.width, size.height), area);
}

Rect PanelLayout::result(const Rect& selection, const Size& size, const Rect& screen, const Rect& toolbar)
{
    const Rect area = screen.insetBy(kScreenMarginPoints, kScreenMarginPoints);
    const double width = std::min(size.width, area.width());
    const double height = std::min(size.height, area.height());

    const auto fits = [&](const Rect& r) { return area.contains(r) && !r.intersects(toolbar); };
    // Keeps the panel's top and lifts its bottom clear of the toolbar. With the top at 600 and the
    // toolbar ending at 400, the bottom becomes 408 and 192 points remain. If too little would
    // remain, the rectangle comes back unchanged and fits() rejects it for the overlap.
    const auto squeeze = [&](const Rect& r) {
        const double bottom = toolbar.maxY() + kPanelGapPoints;
        if (r.intersects(toolbar) && r.maxY() - bottom >= kLeastSqueezedHeightBesideSelectionPoints)
            return Rect(r.minX(), bottom, r.width(), r.maxY() - bottom);
        return r;
    };

    const Rect rightOfSelection(selection.maxX() + kPanelGapPoints, selection.maxY() - height, width, height);
    // Order is preference: right, left, below, above. The last two measure from the outer edge of
    // selection and toolbar together, so they clear both.
    const Rect candidates[] = {
        squeeze(rightOfSelection),
        squeeze(Rect(selection.minX() - kPanelGapPoints - width, selection.maxY() - height, width, height)),
        Rect(selection.minX(), std::min(selection.minY(), toolbar.minY()) - kPanelGapPoints - height, width, height),
        Rect(selection.minX(), std::max(selection.maxY(), toolbar.maxY()) + kPanelGapPoints, width, height),
    };
    for (const Rect& candidate : candidates) {
        if (fits(candidate))
            return candidate;
    }

    // From here on the panel hugs the right screen edge and may cover the selection, but still
    // stacks clear of the toolbar.
    const double edgeX = area.maxX() - width;
    const Rect aboveToolbar(edgeX, toolbar.maxY() + kPanelGapPoints, width, height);
    if (area.contains(aboveToolbar))
        return aboveToolbar;
    const Rect belowToolbar(edgeX, toolbar.minY() - kPanelGapPoints - height, width, height);
    if (area.contains(belowToolbar))
        return belowToolbar;

    const double roomAbove = area.maxY() - toolbar.maxY() - kPanelGapPoints;
    const double roomBelow = toolbar.minY() - area.minY() - kPanelGapPoints;
    // With the area from 8 to 292 and the toolbar from 140 to 180, there is room for 104 above and
    // 124 below, so a taller panel shrinks to 124 and goes below.
    const double squeezedHeight = std::min(std::max(roomAbove, roomBelow), height);
    if (squeezedHeight >= kLeastSqueezedHeightAtScreenEdgePoints) {
        if (roomAbove >= roomBelow)
            return Rect(edgeX, toolbar.maxY() + kPanelGapPoints, width, squeezedHeight);
        return Rect(edgeX, toolbar.minY() - kPanelGapPoints - squeezedHeight, width, squeezedHeight);
    }
    // Staying on screen wins over avoiding the toolbar, which this last position may overlap.
    return clamp(rightOfSelection, area);
}

}  // namespace CaptureCore
