/*
 * Checks the panel's size and placement as pure arithmetic on rectangles, without a window or a
 * real screen. Rectangles have their origin at the bottom left with y growing upwards, so a
 * panel's top is its y plus its height, and aligning tops means subtracting heights.
 */
#include <gtest/gtest.h>

#include "conversations/panel/ConversationPanelGeometry.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using Geometry = ConversationPanelGeometry;

TEST(ConversationPanelGeometryTest, WidthAndHeightFollowTheScreen)
{
    // 416 is the widest; a narrower screen leaves 400 − 2 · 12 = 376.
    EXPECT_EQ(Geometry::width(Rect(0, 0, 1440, 900)), 416);
    EXPECT_EQ(Geometry::width(Rect(0, 0, 400, 900)), 376);
    struct Case {
        double composerText;
        double visible;
    };
    const Case composers[] = {{0, 18}, {17, 18}, {40, 40}, {74, 74}, {200, 74}};
    for (const Case& c : composers)
        EXPECT_EQ(Geometry::composerHeight(c.composerText), c.visible) << c.composerText;
    // With no status, retry or hint, the panel's other blocks take 8 + 32 + 12 around the
    // transcript; the transcript's room is what a 560-point panel (or a shorter screen's) leaves.
    EXPECT_EQ(Geometry::transcriptLimit(Rect(0, 0, 1440, 1000), 0, 0, 32), 538 - 32 - 20);
    // On a low screen the panel gets the height less 32, here 268, but no less than 170.
    EXPECT_EQ(Geometry::transcriptLimit(Rect(0, 0, 1440, 300), 0, 0, 32), 268 - 22 - 32 - 20);
    EXPECT_EQ(Geometry::transcriptLimit(Rect(0, 0, 1440, 100), 0, 0, 32), 170 - 22 - 32 - 20);
    EXPECT_EQ(Geometry::transcriptLimit(Rect(0, 0, 1440, 300), 48, 28, 120), Geometry::kMinimumTranscriptPoints);
}

TEST(ConversationPanelGeometryTest, ThePanelGoesBesideTheAnchorWhereThereIsRoom)
{
    const Rect visible(0, 0, 1440, 900);
    const CaptureCore::Size size {416, 300};
    struct Case {
        const char* name;
        Rect anchor;
        Point origin;
    };
    // The gap is 8 and tops align: x is 100 + 300 + 8 = 408, y is 600 − 300 = 300. On the left it
    // is 1000 − 8 − 416 = 576. The last two are held 12 inside the screen, at 900 − 12 − 300 = 588
    // and at 12.
    const Case cases[] = {
        {"to the right, tops aligned", Rect(100, 400, 300, 200), {408, 300}},
        {"to the left near the right edge", Rect(1000, 400, 300, 200), {576, 300}},
        {"centred when neither side has room", Rect(200, 400, 1040, 200), {512, 300}},
        {"pulled inside at the top", Rect(100, 800, 300, 200), {408, 588}},
        {"pulled inside at the bottom", Rect(100, 0, 300, 100), {408, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Point origin = Geometry::originBeside(c.anchor, size, visible);
        EXPECT_EQ(origin.x, c.origin.x);
        EXPECT_EQ(origin.y, c.origin.y);
    }
}

TEST(ConversationPanelGeometryTest, TheAnchorChoosesTheScreenItOverlapsMostTheFirstOnATie)
{
    const QList<Geometry::Screen> screens {
        {Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 780)},
        {Rect(1000, 0, 1000, 800), Rect(1000, 0, 1000, 780)},
    };
    // The anchor covers 100 points of the first screen and 200 of the second. The next one covers
    // 100 of each, and the one far outside covers neither, so both fall to the first.
    EXPECT_EQ(Geometry::screenForAnchor(Rect(900, 100, 300, 100), screens)->frame.origin.x, 1000);
    EXPECT_EQ(Geometry::screenForAnchor(Rect(900, 100, 200, 100), screens)->frame.origin.x, 0);
    EXPECT_EQ(Geometry::screenForAnchor(Rect(5000, 5000, 10, 10), screens)->frame.origin.x, 0);
    EXPECT_FALSE(Geometry::screenForAnchor(Rect(0, 0, 10, 10), {}));
}

TEST(ConversationPanelGeometryTest, ALaidOutPanelKeepsItsTopEdgeInsideTheScreen)
{
    const Rect visible(0, 0, 1440, 900);
    // The top stays at 700, so y is 700 − 300 = 400. With the top at 250 it would be −50, which is
    // raised to 12 and gives up the top edge.
    const Point grown = Geometry::originKeepingTop(100, 700, {416, 300}, visible);
    EXPECT_EQ(grown.y, 400);
    const Point clamped = Geometry::originKeepingTop(1400, 250, {416, 300}, visible);
    EXPECT_EQ(clamped.x, 1440 - 416 - 12);
    EXPECT_EQ(clamped.y, 12);
}
