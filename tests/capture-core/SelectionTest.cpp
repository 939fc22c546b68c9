/*
 * Drives a selection rectangle through presses, drags, nudges and resets, and compares it with the
 * expected rectangle after the steps. A gesture runs from begin() through update() to end(), and
 * the press decides whether it resizes, moves or starts a new rectangle. The selection keeps that
 * choice between updates, so the order of the calls matters. View coordinates have y growing
 * upwards, while the pixel conversion tested last counts rows from the top of the image.
 */
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "capture-core/Selection.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Selection;
using CaptureCore::Size;

namespace {

// Spans −1000 to 2000 on both axes, far beyond the drags that use it, so clamping plays no part in
// those cases.
const Rect kBounds(-1000, -1000, 3000, 3000);

// Compares the stored origin and size, not the normalised edges, so a rectangle with a negative
// width differs from its positive equivalent. One test relies on this to show that set() stores
// what it is given.
void expectSameRect(const Rect& actual, const Rect& expected)
{
    EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

// Goes through set(), which also accepts rectangles that are too small or have negative sizes, so
// a test can start from a state that a finished drag would not leave.
Selection selectionOf(const Rect& rect)
{
    Selection selection;
    selection.set(rect);
    return selection;
}

}  // namespace

TEST(SelectionTest, ReportsValidityAndTheEightHandles)
{
    struct Case {
        Rect rect;
        bool valid;
    };
    // Both sides must reach 2 points. A size of −5 counts by its extent, 5, and is valid; NaN is
    // not.
    const Case cases[] = {
        {Rect(0, 0, 2, 2), true},
        {Rect(0, 0, 1.9, 50), false},
        {Rect(0, 0, 50, 1.9), false},
        {Rect(10, 10, -5, -5), true},
        {Rect(0, 0, std::numeric_limits<double>::quiet_NaN(), 5), false},
        {Rect::zero(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selectionOf(c.rect).isValid(), c.valid);

    // Handles are 8-point squares centred on their anchors: the corner at (100, 0) gives an origin
    // of (96, −4). The flags name the edges a handle moves, in the order left, right, bottom, top.
    // The four corners come before the four edge middles, and the comparison below depends on that
    // order.
    const auto handles = selectionOf(Rect(0, 0, 100, 50)).handles();
    const Selection::Handle expected[] = {
        {Rect(-4, -4, 8, 8), true, false, true, false},
        {Rect(96, -4, 8, 8), false, true, true, false},
        {Rect(-4, 46, 8, 8), true, false, false, true},
        {Rect(96, 46, 8, 8), false, true, false, true},
        {Rect(46, -4, 8, 8), false, false, true, false},
        {Rect(46, 46, 8, 8), false, false, false, true},
        {Rect(-4, 21, 8, 8), true, false, false, false},
        {Rect(96, 21, 8, 8), false, true, false, false},
    };
    for (std::size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handles[i], expected[i]);
    }
}

// Each gesture: the selection to start from, a press, drags (all inside `bounds`), and the
// rectangle after each drag.
TEST(SelectionTest, ShapesTheSelectionByGesture)
{
    // Pointer positions are absolute, and the steps of a case belong to one gesture, so a later
    // expectation builds on the state left by the earlier ones.
    struct Step {
        Point to;
        Rect expected;
    };
    struct Case {
        const char* name;
        Rect start;
        Point press;
        Rect bounds;
        std::vector<Step> drags;
    };
    const Rect square(0, 0, 100, 100);
    // A corner's hit square reaches 8 points from its anchor, with the lower side included and the
    // upper side excluded: (−8, −8) hits, x = 8 does not. A resized edge goes to the pointer
    // itself, so both corner presses end at (10, 20). A move keeps the grab offset instead:
    // pressing at (50, 50) and dragging to (60, 70) shifts the origin by (10, 20). After a flip
    // the dragged edge stays with the pointer, so dragging the left edge to 150, 180 and back to
    // 20 spans 100–150, 100–180 and 20–100.
    const Case cases[] = {
        {"create from an empty selection", Rect::zero(), {10, 20}, kBounds,
            {{{5, 50}, Rect(5, 20, 5, 30)}, {{40, 0}, Rect(10, 0, 30, 20)}}},
        {"lower-left corner pressed on its anchor", square, {0, 0}, kBounds, {{{10, 20}, Rect(10, 20, 90, 80)}}},
        {"lower-left corner pressed at the far end of its hit square", square, {-8, -8}, kBounds,
            {{{10, 20}, Rect(10, 20, 90, 80)}}},
        {"just outside the corner's hit square and the rectangle: a new selection", square, {8, -1}, kBounds,
            {{{20, 10}, Rect(8, -1, 12, 11)}}},
        {"overlapping hit squares: the corner wins", Rect(0, 0, 4, 4), {1, 1}, kBounds,
            {{{-5, -5}, Rect(-5, -5, 9, 9)}}},
        {"inside, away from handles: moves keeping the grabbed point", square, {50, 50}, kBounds,
            {{{60, 70}, Rect(10, 20, 100, 100)}, {{40, 45}, Rect(-10, -5, 100, 100)}}},
        {"moving stops at the bounds", square, {50, 50}, Rect(0, 0, 300, 300),
            {{{500, 500}, Rect(200, 200, 100, 100)}, {{-500, 10}, Rect(0, 0, 100, 100)}}},
        {"moving a selection larger than the bounds pins its maximum edge", Rect(0, 0, 400, 100), {200, 50},
            Rect(0, 0, 300, 300), {{{210, 50}, Rect(-100, 0, 400, 100)}}},
        {"creating past the bounds: corner stops, anchor stays outside", Rect::zero(), {-20, 50}, Rect(0, 0, 200, 200),
            {{{300, 100}, Rect(-20, 50, 220, 50)}}},
        {"left edge dragged past the right edge flips and keeps following", square, {0, 50}, kBounds,
            {{{150, 50}, Rect(100, 0, 50, 100)}, {{180, 70}, Rect(100, 0, 80, 100)}, {{20, 70}, Rect(20, 0, 80, 100)}}},
        {"corner dragged diagonally past the opposite corner swaps both pairs", square, {0, 0}, kBounds,
            {{{150, 160}, Rect(100, 100, 50, 60)}, {{120, 130}, Rect(100, 100, 20, 30)}}},
        {"top edge past the bottom swaps only that pair", square, {50, 100}, kBounds,
            {{{80, -30}, Rect(0, -30, 100, 30)}, {{80, -50}, Rect(0, -50, 100, 50)}}},
        {"resizing clamps the pointer into the bounds", square, {100, 100}, Rect(0, 0, 150, 150),
            {{{400, 400}, Rect(0, 0, 150, 150)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selection selection = selectionOf(c.start);
        selection.begin(c.press);
        for (const Step& step : c.drags) {
            // Bounds are passed with each update, not at the press, which is why an anchor pressed
            // at x = −20 can stay outside them while the pointer at 300 is clamped to 200, giving
            // a width of 220.
            selection.update(step.to, c.bounds);
            expectSameRect(selection.rect(), step.expected);
        }
    }
}

TEST(SelectionTest, EndsGesturesAndDropsSelectionsTooSmallToKeep)
{
    // A click without a drag leaves nothing.
    Selection click;
    click.begin({30, 30});
    // end() resets a selection that is too small to the zero rectangle, so the press point (30,
    // 30) is not left behind as an empty rectangle.
    click.end();
    expectSameRect(click.rect(), Rect::zero());

    // 1.9 points wide: invalid, cleared at the end, and a later press inside its old area
    // starts afresh.
    Selection narrow;
    narrow.begin({0, 0});
    narrow.update({1.9, 50}, kBounds);
    EXPECT_FALSE(narrow.isValid());
    narrow.end();
    expectSameRect(narrow.rect(), Rect::zero());
    Selection thin = selectionOf(Rect(0, 0, 1.9, 50));
    // An invalid selection can be neither moved nor resized. The press therefore replaces it at
    // once with an empty rectangle at the pointer, before the first update.
    thin.begin({1, 25});
    expectSameRect(thin.rect(), Rect(1, 25, 0, 0));

    // After end() further drags do nothing, until the next press.
    Selection done;
    done.begin({0, 0});
    done.update({50, 50}, kBounds);
    done.end();
    done.update({80, 90}, kBounds);
    expectSameRect(done.rect(), Rect(0, 0, 50, 50));

    // set() takes the rectangle unchanged and ends the gesture; reset() clears both.
    Selection replaced;
    replaced.begin({0, 0});
    replaced.set(Rect(10, 10, -5, 20));
    // Must have no effect, because set() ended the gesture that begin() started.
    replaced.update({80, 90}, kBounds);
    expectSameRect(replaced.rect(), Rect(10, 10, -5, 20));
    replaced.reset();
    expectSameRect(replaced.rect(), Rect::zero());
}

TEST(SelectionTest, NudgesValidSelectionsWithinBounds)
{
    struct Case {
        const char* name;
        Rect start;
        double dx, dy;
        Rect expected;
    };
    const Rect bounds(0, 0, 200, 100);
    // A nudge also fits the selection into the bounds, even with a distance of zero: 300 points
    // wide in 200 becomes 200 wide at x = 0. A drag differs here, as it keeps the size and lets
    // the selection stick out.
    const Case cases[] = {
        {"plain nudge", Rect(10, 10, 50, 50), 1, -1, Rect(11, 9, 50, 50)},
        {"stops at the bounds", Rect(10, 10, 50, 50), 5, -20, Rect(15, 0, 50, 50)},
        {"wider than the bounds shrinks and aligns", Rect(-50, 10, 300, 50), 0, 0, Rect(0, 10, 200, 50)},
        {"invalid does not move", Rect(10, 10, 1, 50), 5, 5, Rect(10, 10, 1, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selection selection = selectionOf(c.start);
        selection.move(c.dx, c.dy, bounds);
        expectSameRect(selection.rect(), c.expected);
    }

    // A nudge in the middle of a drag leaves the drag going.
    Selection dragging = selectionOf(Rect(0, 0, 100, 100));
    dragging.begin({50, 50});
    dragging.move(10, 0, Rect(0, 0, 1000, 1000));
    // The drag places the origin from the point grabbed at the press: 70 − 50 = 20. The nudge of
    // 10 is replaced rather than added, which would give 30.
    dragging.update({70, 50}, Rect(0, 0, 1000, 1000));
    expectSameRect(dragging.rect(), Rect(20, 0, 100, 100));
}

TEST(SelectionTest, ConvertsViewRectanglesToImagePixels)
{
    struct Case {
        Rect rect;
        Size view, image;
        Rect expected;
    };
    // Edges are scaled per axis, flipped vertically and rounded outwards. In the second row x runs
    // from 20.6 to 120.6, so columns 20 to 121, 101 wide; the top edge at 60.2 becomes (100 −
    // 60.2) × 2 = 79.6, so row 79, and the bottom 159.6 becomes 160, 81 high.
    const Case cases[] = {
        {Rect(10, 10, 20, 20), {100, 100}, {200, 200}, Rect(20, 140, 40, 40)},
        {Rect(10.3, 20.2, 50, 40), {100, 100}, {200, 200}, Rect(20, 79, 101, 81)},
        {Rect(0, 0, 100, 100), {100, 100}, {150, 75}, Rect(0, 0, 150, 75)},
        {Rect(30, 30, -20, -20), {100, 100}, {100, 100}, Rect(10, 70, 20, 20)},
    };
    for (const Case& c : cases)
        expectSameRect(CaptureCore::pixelRect(c.rect, c.view, c.image), c.expected);
}
