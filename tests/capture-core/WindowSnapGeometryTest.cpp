/*
 * Checks how a moving window frame snaps beside a target frame, through one table of cases passed
 * to Geometry::snap. The previous attachment goes in with the three frames, so a row can show a
 * snap being held at a distance that would not start one. The y axis points up: a frame below the
 * target has the smaller y.
 */
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "capture-core/WindowSnapGeometry.h"

using CaptureCore::Rect;
using Geometry = CaptureCore::WindowSnapGeometry;
using Edge = Geometry::Edge;
using Alignment = Geometry::Alignment;
using Attachment = Geometry::Attachment;

TEST(WindowSnapGeometryTest, SnapsBesideTheTargetWithHysteresis)
{
    // The right and top sides lie at 300, and a snapped frame stops 8 short of the side it faces.
    // A frame snapped to the right therefore starts at x = 308, and one snapped below has its top
    // at 92.
    const Rect target(100, 100, 200, 200);
    const Rect visible(0, 0, 1000, 800);
    struct Case {
        const char* name;
        Rect moving;
        Rect target;
        Rect visible;
        std::optional<Attachment> previous;
        std::optional<Geometry::Snap> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Distances are measured to the snapped place, not to the target: x = 305 is 3 from 308, x =
    // 325 is 17. In the tie row x and y are both 296, which is 12 from 308 either way.
    const Case cases[] = {
        {"right, alignments too far", Rect(305, 150, 150, 100), target, visible, std::nullopt,
            Geometry::Snap {Rect(308, 150, 150, 100), {Edge::right, std::nullopt}}},
        {"right with the tops flush", Rect(305, 196, 150, 100), target, visible, std::nullopt,
            Geometry::Snap {Rect(308, 200, 150, 100), {Edge::right, Alignment::top}}},
        {"17 away: out of reach", Rect(325, 150, 150, 100), target, visible, std::nullopt, std::nullopt},
        {"17 away but already attached: kept", Rect(325, 150, 150, 100), target, visible,
            Attachment {Edge::right, std::nullopt},
            Geometry::Snap {Rect(308, 150, 150, 100), {Edge::right, std::nullopt}}},
        {"attached top alignment kept at 12", Rect(305, 188, 150, 100), target, visible,
            Attachment {Edge::right, Alignment::top},
            Geometry::Snap {Rect(308, 200, 150, 100), {Edge::right, Alignment::top}}},
        {"the same without the attachment: no alignment", Rect(305, 188, 150, 100), target, visible, std::nullopt,
            Geometry::Snap {Rect(308, 188, 150, 100), {Edge::right, std::nullopt}}},
        {"attachment lost: acquired afresh on another edge", Rect(305, 150, 150, 100), target, visible,
            Attachment {Edge::above, Alignment::left},
            Geometry::Snap {Rect(308, 150, 150, 100), {Edge::right, std::nullopt}}},
        {"snapped frame would leave the screen", Rect(308, 150, 1000, 100), target, visible, std::nullopt,
            std::nullopt},
        {"overlap 10 < 24 required", Rect(305, 290, 150, 100), target, visible, std::nullopt, std::nullopt},
        {"tie between right and above goes to right", Rect(296, 296, 16, 16), target, visible, std::nullopt,
            Geometry::Snap {Rect(308, 296, 16, 16), {Edge::right, std::nullopt}}},
        {"below with the left sides flush", Rect(104, 40, 150, 50), target, visible, std::nullopt,
            Geometry::Snap {Rect(100, 42, 150, 50), {Edge::below, Alignment::left}}},
        {"left, bottoms flush", Rect(545, 303, 150, 100), Rect(700, 300, 200, 200), visible, std::nullopt,
            Geometry::Snap {Rect(542, 300, 150, 100), {Edge::left, Alignment::bottom}}},
        {"zero-width target", Rect(305, 150, 150, 100), Rect(100, 100, 0, 200), visible, std::nullopt, std::nullopt},
        {"NaN in the visible frame", Rect(305, 150, 150, 100), target, Rect(0, nan, 1000, 800), std::nullopt,
            std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snap = Geometry::snap(c.moving, c.target, c.visible, c.previous);
        // An assertion, because *c.expected below may only be read when both sides hold a snap.
        ASSERT_EQ(snap.has_value(), c.expected.has_value());
        if (snap) {
            EXPECT_EQ(*snap, *c.expected);
        }
    }
}
