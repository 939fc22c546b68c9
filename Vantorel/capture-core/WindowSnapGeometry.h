#pragma once

#include <array>
#include <optional>

#include "capture-core/Geometry.h"

namespace CaptureCore {

// Where a dragged window snaps beside another: next to one of the target's edges with a
// fixed gap, possibly flush with one of its sides. The caller hands back the last
// attachment, which makes a snap easier to keep than to catch. Screen points, y up.
class WindowSnapGeometry {
public:
    WindowSnapGeometry() = delete;

    static constexpr double gap = 8;
    static constexpr double acquisitionDistance = 12;
    static constexpr double releaseDistance = 22;

    enum class Edge { right, left, above, below };
    static constexpr std::array<Edge, 4> allEdges = {Edge::right, Edge::left, Edge::above, Edge::below};

    // top and bottom for right and left attachments; left and right for above and below.
    enum class Alignment { top, bottom, left, right };

    struct Attachment {
        Edge edge = Edge::right;
        std::optional<Alignment> alignment;

        friend bool operator==(const Attachment&, const Attachment&) = default;
    };

    struct Snap {
        Rect frame;
        Attachment attachment;

        friend bool operator==(const Snap&, const Snap&) = default;
    };

    // The snapped frame of `moving` beside `target`, inside `visibleFrame`, or nothing.
    static std::optional<Snap> snap(
        const Rect& moving, const Rect& target, const Rect& visibleFrame, const std::optional<Attachment>& previous);
};

}  // namespace CaptureCore
