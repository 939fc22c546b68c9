/*
 * Checks the arithmetic behind resizing a pin: where the eight handles lie, which frame a drag
 * leads to, and which parts of the handles show a resize cursor. Most tests walk a table of cases
 * and compare the result with rectangles worked out by hand. The functions take plain values, so
 * no window or event loop is needed. Coordinates have y pointing up, which makes a rectangle's
 * origin its bottom-left corner.
 */
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "pins/PinResizeGeometry.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;
using PinResizeGeometry::Handle;

namespace {

const char* name(Handle handle)
{
    // Indexed by the numeric value of the handle, so the names must stay in the order of the
    // enumeration. They are used only to label failures.
    static const char* const names[] = {
        "left", "right", "bottom", "top", "bottomLeft", "bottomRight", "topLeft", "topRight"};
    return names[int(handle)];
}

Rect rectOf(const std::vector<std::pair<Handle, Rect>>& rects, Handle handle)
{
    for (const auto& [h, rect] : rects) {
        if (h == handle)
            return rect;
    }
    // A missing handle gives the null rectangle, so the comparison that follows reports it.
    return Rect::null();
}

void expectRect(const Rect& actual, const Rect& expected)
{
    // Keeping the ratio involves divisions that do not come out even, such as 892 / 1.5, so exact
    // equality would be too strict.
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

}  // namespace

TEST(PinResizeGeometry, HandleSizesFollowTheShorterSide)
{
    struct Case {
        Size size;
        double corner;
        double edge;
    };
    // The expected sizes fit a third of the shorter side, with at most 20 for a corner and 12 for
    // an edge. For 300 × 200 a third is about 67, so both caps apply; for 30 × 200 it is 10, below
    // both; for 6 × 6 it is 2.
    const Case cases[] = {
        {{300, 200}, 20, 12},
        {{30, 200}, 10, 10},
        {{6, 6}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        const Rect bounds(0, 0, c.size.width, c.size.height);
        const auto rects = PinResizeGeometry::handleRects(bounds);
        // All eight handles come back, in the order of kAllHandles.
        ASSERT_EQ(rects.size(), 8u);
        for (std::size_t i = 0; i < rects.size(); ++i)
            EXPECT_EQ(rects[i].first, PinResizeGeometry::kAllHandles[i]);
        expectRect(rectOf(rects, Handle::topRight),
            Rect(c.size.width - c.corner, c.size.height - c.corner, c.corner, c.corner));
        expectRect(rectOf(rects, Handle::bottomLeft), Rect(0, 0, c.corner, c.corner));
        // An edge handle fills the space between two corners without overlapping them. At 300 ×
        // 200 the left one runs from y 20 to 180, which is 160 high.
        expectRect(rectOf(rects, Handle::left), Rect(0, c.corner, c.edge, c.size.height - 2 * c.corner));
        expectRect(
            rectOf(rects, Handle::right), Rect(c.size.width - c.edge, c.corner, c.edge, c.size.height - 2 * c.corner));
        expectRect(
            rectOf(rects, Handle::top), Rect(c.corner, c.size.height - c.edge, c.size.width - 2 * c.corner, c.edge));
    }
}

TEST(PinResizeGeometry, EveryHandleMovesOnlyItsOwnSides)
{
    // 300 × 200 at (100, 100); the pointer moves 10 right and 10 up (y up). Without the aspect
    // ratio the opposite side stays where it was.
    const Rect start(100, 100, 300, 200);
    struct Case {
        Handle handle;
        Rect expected;
    };
    // Moving a left or bottom side changes both origin and size: dragged 10 to the right, the left
    // side goes to 110 and the width drops to 290, so the right side stays at 400. A right or top
    // side changes the size only.
    const Case cases[] = {
        {Handle::left, Rect(110, 100, 290, 200)},
        {Handle::right, Rect(100, 100, 310, 200)},
        {Handle::bottom, Rect(100, 110, 300, 190)},
        {Handle::top, Rect(100, 100, 300, 210)},
        {Handle::bottomLeft, Rect(110, 110, 290, 190)},
        {Handle::bottomRight, Rect(100, 110, 310, 190)},
        {Handle::topLeft, Rect(110, 100, 290, 210)},
        {Handle::topRight, Rect(100, 100, 310, 210)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.handle));
        // The minimum of 40 × 40 is never reached and there are no bounds, so the pointer's
        // movement alone decides the result.
        expectRect(PinResizeGeometry::resizedFrame(start, c.handle, Point {10, 10}, Size {40, 40}, false, std::nullopt),
            c.expected);
    }
}

TEST(PinResizeGeometry, CornersKeepTheAspectRatioAndTheOppositeCorner)
{
    const Rect start(100, 100, 300, 200);
    struct Case {
        const char* name;
        Handle handle;
        Point delta;
        Rect expected;
    };
    // The fixed corner gives the origin. For the bottom-left drag it is (400, 300), so a size of
    // 360 × 240 starts at (40, 60). For the bottom-right drag it is (100, 300), so a height of 40
    // starts at 260. The right edge grows about y 200, and a height of 220 starts at 90.
    const Case cases[] = {
        // |30/300| ≥ |5/200|: the width drives.
        {"top-right, width drives", Handle::topRight, {30, 5}, Rect(100, 100, 330, 220)},
        // |3/300| < |40/200|: the height drives.
        {"top-right, height drives", Handle::topRight, {3, 40}, Rect(100, 100, 360, 240)},
        // Dragging the bottom-left corner down-left grows it about the top-right corner.
        {"bottom-left", Handle::bottomLeft, {-60, -10}, Rect(40, 60, 360, 240)},
        // Shrinking stops at the minimum, ratio kept: 40 high means 60 wide.
        {"bottom-right below the minimum", Handle::bottomRight, {-1000, 0}, Rect(100, 260, 60, 40)},
        // An edge with the ratio kept grows the other side about the centre line.
        {"right edge, ratio kept", Handle::right, {30, 0}, Rect(100, 90, 330, 220)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect frame = PinResizeGeometry::resizedFrame(start, c.handle, c.delta, Size {40, 40}, true, std::nullopt);
        expectRect(frame, c.expected);
        // 300 / 200 is 1.5, and neither the choice of the driving side nor the minimum may change
        // it.
        EXPECT_NEAR(frame.width() / frame.height(), 1.5, 1e-9);
    }
}

// The closing check sets the two limits against each other. From x 960 to the right bound at 992
// there is room for 32, less than the minimum of 40. The minimum wins, and the frame reaches 1000,
// beyond the bounds.
TEST(PinResizeGeometry, BoundsAndMinimumStopTheDrag)
{
    const Rect start(100, 100, 300, 200);
    // The sides lie at 8 and 992 across, and at 8 and 792 upwards.
    const Rect bounds(8, 8, 984, 784);
    struct Case {
        const char* name;
        Handle handle;
        Point delta;
        bool keepsAspectRatio;
        Rect expected;
    };
    // The side that is not dragged sets the room. To the right there is 992 − 100 = 892, and
    // upwards 792 − 100 = 692. To the left it is 400 − 8 = 392. The bottom edge stops 40 below the
    // top at 300, which is 260.
    const Case cases[] = {
        {"right edge far beyond the screen", Handle::right, {5000, 0}, false, Rect(100, 100, 892, 200)},
        {"left edge far beyond the screen", Handle::left, {-5000, 0}, false, Rect(8, 100, 392, 200)},
        {"bottom edge below the minimum", Handle::bottom, {0, 5000}, false, Rect(100, 260, 300, 40)},
        {"top edge far beyond the screen", Handle::top, {0, 5000}, false, Rect(100, 100, 300, 692)},
        // The top-right corner may grow to the right by 892 and up by 692 (× 1.5 = 1038): the
        // width stops first.
        {"top-right corner beyond the screen", Handle::topRight, {5000, 5000}, true, Rect(100, 100, 892, 892 / 1.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(PinResizeGeometry::resizedFrame(start, c.handle, c.delta, Size {40, 40}, c.keepsAspectRatio, bounds),
            c.expected);
    }
    // A minimum wider than the room left is still kept.
    expectRect(PinResizeGeometry::resizedFrame(
                   Rect(960, 100, 24, 200), Handle::right, Point {100, 0}, Size {40, 40}, false, bounds),
        Rect(960, 100, 40, 200));
}

TEST(PinResizeGeometry, AFrameWithoutAreaComesBackUnchanged)
{
    // Zero width, zero height and a negative width. A drag of 30 to the right would otherwise
    // widen the frame, so the exact comparison shows that the input is returned as it came.
    for (const Rect& start : {Rect(10, 10, 0, 100), Rect(10, 10, 100, 0), Rect(10, 10, -5, 100)}) {
        EXPECT_EQ(
            PinResizeGeometry::resizedFrame(start, Handle::right, Point {30, 0}, Size {40, 40}, false, std::nullopt),
            start);
    }
}

// The last check takes a 34 × 34 corner from (266, 166) to (300, 200). The top-right handle, 20 ×
// 20 from (280, 180), lies wholly inside it, so the handle must be absent from the result and not
// present with an empty rectangle.
TEST(PinResizeGeometry, ProtectedAreasCutTheCursorRegions)
{
    // A hole over the middle of the right edge leaves its two ends.
    const std::vector<Rect> pieces = PinResizeGeometry::subtract(Rect(288, 20, 12, 160), Rect(280, 80, 40, 40));
    ASSERT_EQ(pieces.size(), 2u);
    expectRect(pieces[0], Rect(288, 20, 12, 60));
    expectRect(pieces[1], Rect(288, 120, 12, 60));
    // A hole elsewhere leaves the piece whole.
    EXPECT_EQ(PinResizeGeometry::subtract(Rect(0, 0, 10, 10), Rect(50, 50, 5, 5)).size(), 1u);

    // A protected area over the whole content leaves no region inside it.
    const Rect bounds(0, 0, 300, 200);
    const Rect content(30, 30, 240, 140);
    for (const auto& [handle, rect] : PinResizeGeometry::cursorRegions(bounds, {content})) {
        SCOPED_TRACE(name(handle));
        // Sharing a side with the protected area is allowed; only an overlap that has area counts.
        EXPECT_FALSE(rect.intersects(content) && !rect.intersection(content).isEmpty());
    }
    // The close button's corner removes the whole top-right handle.
    for (const auto& [handle, rect] : PinResizeGeometry::cursorRegions(bounds, {Rect(266, 166, 34, 34)}))
        EXPECT_NE(handle, Handle::topRight);
}
