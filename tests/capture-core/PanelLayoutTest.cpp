/*
 * Checks where PanelLayout puts the toolbar and the result panel around a selection, and the
 * clamping that keeps a frame within bounds. Y grows upward, so "below" means a smaller y. The
 * toolbar's frame is an input for the result panel, which keeps clear of it where there is room.
 * Both stay 8 points away from the screen's edges.
 */
#include <gtest/gtest.h>

#include "capture-core/PanelLayout.h"

using CaptureCore::PanelLayout;
using CaptureCore::Rect;
using CaptureCore::Size;

namespace {

// Exact comparison of all four numbers (Rect's == also equates differently signed forms).
void expectSameRect(const Rect& actual, const Rect& expected)
{
    EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

const Rect kScreen(0, 0, 1000, 800);  // less the 8-point margin: (8, 8) … (992, 792)

}  // namespace

// A frame larger than the bounds is cut to their size, a smaller one is just moved: the 50-point
// square at (180, 90) lands at 200 - 50 = 150 and 100 - 50 = 50.
TEST(PanelLayoutTest, ClampsFramesIntoBounds)
{
    struct Case {
        const char* name;
        Rect frame, bounds, expected;
    };
    const Case cases[] = {
        {"inside stays", Rect(10, 10, 50, 50), Rect(0, 0, 200, 100), Rect(10, 10, 50, 50)},
        {"wider shrinks to the bounds' width at their min x", Rect(-50, 10, 300, 50), Rect(0, 0, 200, 100),
            Rect(0, 10, 200, 50)},
        {"taller shrinks", Rect(10, -20, 50, 300), Rect(0, 0, 200, 100), Rect(10, 0, 50, 100)},
        {"partly outside is pushed in", Rect(180, 90, 50, 50), Rect(0, 0, 200, 100), Rect(150, 50, 50, 50)},
        {"below and left", Rect(-30, -30, 50, 50), Rect(0, 0, 200, 100), Rect(0, 0, 50, 50)},
        {"negative size is standardised", Rect(60, 60, -50, -50), Rect(0, 0, 200, 100), Rect(10, 10, 50, 50)},
        {"bounds away from the origin", Rect(0, 0, 50, 50), Rect(100, 200, 300, 300), Rect(100, 200, 50, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameRect(PanelLayout::clamp(c.frame, c.bounds), c.expected);
    }
}

// The toolbar keeps 12 points from the selection: 300 - 12 - 40 = 248 below it. For a selection at
// y 20 that would be -32, past the margin, so it goes above at 20 + 200 + 12 = 232. Where neither
// fits, it sits 12 points inside the selection's bottom edge.
TEST(PanelLayoutTest, PlacesTheToolbarBelowAboveOrInsideTheSelection)
{
    struct Case {
        const char* name;
        Rect selection;
        Size size;
        Rect expected;
    };
    const Case cases[] = {
        {"below, right edges aligned", Rect(100, 300, 300, 200), {200, 40}, Rect(200, 248, 200, 40)},
        {"near the bottom: above", Rect(100, 20, 300, 200), {200, 40}, Rect(200, 232, 200, 40)},
        {"whole screen: inside, then clamped", Rect(0, 0, 1000, 800), {200, 40}, Rect(792, 12, 200, 40)},
        {"too tall for below and above: inside", Rect(100, 100, 300, 600), {200, 120}, Rect(200, 112, 200, 120)},
        {"right edge off screen: clamped", Rect(900, 300, 200, 100), {200, 40}, Rect(792, 248, 200, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameRect(PanelLayout::toolbar(c.selection, c.size, kScreen), c.expected);
    }
}

// The right side is preferred even if the panel has to shrink there. With tops at 600 and 432 the
// distance is 168, less an 8-point gap 160, which the panel takes as its height. At 167 only 159
// would remain, so the left side is used at full size. A selection too wide for either side sends
// the panel below or above both it and the toolbar.
TEST(PanelLayoutTest, PlacesTheResultPanelBesideTheSelectionAvoidingTheToolbar)
{
    const Rect wholeScreen(0, 0, 1000, 800);
    // Computed by toolbar() itself, so a change to its placement reaches the rows below: its top
    // at 52 plus the 8-point gap gives the y of 60 they expect.
    const Rect toolbarInside = PanelLayout::toolbar(wholeScreen, {200, 40}, kScreen);  // (792, 12, 200, 40)
    struct Case {
        const char* name;
        Rect selection;
        Size size;
        Rect screen;
        Rect toolbar;
        Rect expected;
    };
    // In the row without 120 points, the usable height runs from 8 to 292 and the toolbar from 130
    // to 170. With the gaps, 114 points are left on either side of it, so the panel keeps its
    // size, may cover the toolbar and is clamped to 292 - 250 = 42.
    const Case cases[] = {
        {"right of the selection, tops aligned", Rect(100, 300, 300, 200), {300, 200}, kScreen, Rect(200, 248, 200, 40),
            Rect(408, 300, 300, 200)},
        {"no room on the right: left of the selection", Rect(600, 300, 300, 200), {300, 200}, kScreen,
            Rect(700, 248, 200, 40), Rect(292, 300, 300, 200)},
        {"168 points between the tops: squeezed above the toolbar", Rect(400, 300, 300, 300), {250, 250}, kScreen,
            Rect(680, 400, 100, 32), Rect(708, 440, 250, 160)},
        {"167 points: not squeezed, the left candidate wins", Rect(400, 300, 300, 300), {250, 250}, kScreen,
            Rect(680, 401, 100, 32), Rect(142, 350, 250, 250)},
        {"wide selection: below both", Rect(10, 400, 980, 300), {300, 200}, kScreen, Rect(790, 348, 200, 40),
            Rect(10, 140, 300, 200)},
        {"selection low and wide: above both", Rect(10, 20, 980, 300), {300, 200}, kScreen, Rect(790, 332, 200, 40),
            Rect(10, 380, 300, 200)},
        {"whole screen: right edge above the toolbar", wholeScreen, {300, 400}, kScreen, toolbarInside,
            Rect(692, 60, 300, 400)},
        {"whole screen: right edge below the toolbar", wholeScreen, {300, 400}, kScreen, Rect(792, 700, 200, 40),
            Rect(692, 292, 300, 400)},
        {"whole screen: squeezed above the toolbar", wholeScreen, {300, 760}, kScreen, toolbarInside,
            Rect(692, 60, 300, 732)},
        {"whole screen: squeezed below the toolbar", wholeScreen, {300, 760}, kScreen, Rect(792, 700, 200, 40),
            Rect(692, 8, 300, 684)},
        {"no 120 points anywhere: clamped over the selection", Rect(0, 0, 1000, 300), {300, 250}, Rect(0, 0, 1000, 300),
            Rect(792, 130, 200, 40), Rect(692, 42, 300, 250)},
        {"wanted size cut to the screen less its margins", wholeScreen, {2000, 2000}, kScreen, toolbarInside,
            Rect(8, 60, 984, 732)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameRect(PanelLayout::result(c.selection, c.size, c.screen, c.toolbar), c.expected);
    }
}
