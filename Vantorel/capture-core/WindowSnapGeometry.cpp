/*
 * Computes the frame a dragged window takes beside a target. snap() rejects unusable rectangles,
 * tries to keep the previous attachment at the wider release distance, and otherwise tries the
 * four edges at the acquisition distance and takes the nearest result. attempt() does the work for
 * one edge: it checks overlap and distance, places the window across the gap, looks for a flush
 * side and requires the final frame to lie inside the visible frame.
 */
#include "capture-core/WindowSnapGeometry.h"

#include <algorithm>
#include <cmath>

namespace CaptureCore {

namespace {

using Edge = WindowSnapGeometry::Edge;
using Alignment = WindowSnapGeometry::Alignment;
using Snap = WindowSnapGeometry::Snap;

constexpr double kLeastOverlapPoints = 24;
constexpr double kLeastOverlapFraction = 0.25;
constexpr double kAlignmentCatchPoints = 8;
constexpr double kAlignmentKeepPoints = 14;

// Non-finite values must be stopped here: a NaN makes comparisons such as `moved > threshold`
// false, so it would slip through the rejections in attempt().
bool isUsable(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.width() > 0 && r.height() > 0;
}

bool isHorizontal(Edge edge)
{
    return edge == Edge::above || edge == Edge::below;
}

std::optional<Snap> attempt(const Rect& moving, const Rect& target, const Rect& visibleFrame, Edge edge,
    std::optional<Alignment> preferred, double threshold)
{
    const double width = moving.width();
    const double height = moving.height();

    // Length shared along the edge; it is negative when the two rectangles are apart in that
    // direction.
    const double overlap = isHorizontal(edge)
        ? std::min(moving.maxX(), target.maxX()) - std::max(moving.minX(), target.minX())
        : std::min(moving.maxY(), target.maxY()) - std::max(moving.minY(), target.minY());
    const double smallerExtent = isHorizontal(edge) ? std::min(width, target.width())
                                                    : std::min(height, target.height());
    // A quarter of the shorter side, capped at 24 points: a side of 60 needs 15, while a side of
    // 200 needs 24 rather than 50.
    const double required = std::min(kLeastOverlapFraction * smallerExtent, kLeastOverlapPoints);
    if (overlap < required)
        return std::nullopt;

    double x = moving.minX();
    double y = moving.minY();
    switch (edge) {
    case Edge::right:
        x = target.maxX() + WindowSnapGeometry::gap;
        break;
    case Edge::left:
        x = target.minX() - WindowSnapGeometry::gap - width;
        break;
    case Edge::above:
        y = target.maxY() + WindowSnapGeometry::gap;
        break;
    case Edge::below:
        y = target.minY() - WindowSnapGeometry::gap - height;
        break;
    }
    // Only the axis across the edge has changed so far. With the target's right side at 500 the
    // window belongs at 508: coming from 518 it moves 10 and can be caught at 12, while from 525
    // it moves 17 and passes only with the release distance of 22.
    const double moved = isHorizontal(edge) ? std::abs(y - moving.minY()) : std::abs(x - moving.minX());
    if (moved > threshold)
        return std::nullopt;
    const Rect snapped(x, y, width, height);

    struct Candidate {
        Alignment alignment;
        Rect frame;
        double distance;
    };
    // Slides the window along the edge until one side is flush with the target. The distance is
    // that slide alone, kept apart from the edge threshold. With y up, flush tops mean the
    // target's maxY less the window's height.
    const auto candidate = [&](Alignment alignment) {
        switch (alignment) {
        case Alignment::top: {
            const double alignedY = target.maxY() - height;
            return Candidate {alignment, Rect(x, alignedY, width, height), std::abs(alignedY - y)};
        }
        case Alignment::bottom:
            return Candidate {alignment, Rect(x, target.minY(), width, height), std::abs(target.minY() - y)};
        case Alignment::left:
            return Candidate {alignment, Rect(target.minX(), y, width, height), std::abs(target.minX() - x)};
        case Alignment::right:
        default: {
            const double alignedX = target.maxX() - width;
            return Candidate {alignment, Rect(alignedX, y, width, height), std::abs(alignedX - x)};
        }
        }
    };
    const std::array<Alignment, 2> alignments = isHorizontal(edge)
        ? std::array<Alignment, 2> {Alignment::left, Alignment::right}
        : std::array<Alignment, 2> {Alignment::top, Alignment::bottom};

    std::optional<Candidate> chosen;
    // The previous alignment holds up to 14 points where a new one needs 8 or less. If it no
    // longer fits, the search below starts afresh and may pick the other side.
    if (preferred && std::find(alignments.begin(), alignments.end(), *preferred) != alignments.end()) {
        const Candidate kept = candidate(*preferred);
        if (kept.distance <= kAlignmentKeepPoints && visibleFrame.contains(kept.frame))
            chosen = kept;
    }
    if (!chosen) {
        for (Alignment alignment : alignments) {
            const Candidate c = candidate(alignment);
            if (c.distance > kAlignmentCatchPoints || !visibleFrame.contains(c.frame))
                continue;
            // The strict comparison leaves a tie with the first entry, so a window of the target's
            // size aligns left or top.
            if (!chosen || c.distance < chosen->distance)
                chosen = c;
        }
    }

    const Rect frame = chosen ? chosen->frame : snapped;
    // Aligned candidates have already passed this test; it matters for the frame that has no
    // alignment.
    if (!visibleFrame.contains(frame))
        return std::nullopt;
    WindowSnapGeometry::Attachment attachment {edge, std::nullopt};
    if (chosen)
        attachment.alignment = chosen->alignment;
    return Snap {frame, attachment};
}

}  // namespace

std::optional<WindowSnapGeometry::Snap> WindowSnapGeometry::snap(
    const Rect& moving, const Rect& target, const Rect& visibleFrame, const std::optional<Attachment>& previous)
{
    if (!isUsable(moving) || !isUsable(target) || !isUsable(visibleFrame))
        return std::nullopt;

    // Trying the old edge first keeps the window from jumping to a nearer edge while the old one
    // still holds. Once it fails, that edge competes again under the acquisition distance.
    if (previous) {
        if (auto kept = attempt(moving, target, visibleFrame, previous->edge, previous->alignment, releaseDistance))
            return kept;
    }

    std::optional<Snap> best;
    double bestDistance = 0;
    for (Edge edge : allEdges) {
        auto snap = attempt(moving, target, visibleFrame, edge, std::nullopt, acquisitionDistance);
        if (!snap)
            continue;
        // Measured over both axes, so an alignment slide counts too: 6 across and 8 along make 10.
        // Equal distances go to the earlier edge in allEdges.
        const double distance = std::hypot(snap->frame.minX() - moving.minX(), snap->frame.minY() - moving.minY());
        if (!best || distance < bestDistance) {
            best = snap;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace CaptureCore
