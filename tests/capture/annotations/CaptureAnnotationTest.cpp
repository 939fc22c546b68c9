/*
 * Checks the geometry rules of an annotation: when it counts as empty, how an arrow's head is
 * built, which points hit it and how it is moved. Each test builds its annotations with make() and
 * compares the results with fixed numbers that follow from the bounds, points and stroke width.
 * The emptiness and hit tests walk through tables and print the name of a failing case. Nothing is
 * carried over from one test to the next.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "capture/annotations/CaptureAnnotation.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Points and text default to empty, so a case passes only what matters to its tool. Everything not
// set here, such as the font size, stays as construction left it.
CaptureAnnotation make(AnnotationTool tool, Rect bounds, QList<Point> points = {}, QString text = {}, double width = 3)
{
    CaptureAnnotation a;
    a.tool = tool;
    a.bounds = bounds;
    a.points = std::move(points);
    a.text = std::move(text);
    a.style.width = width;
    return a;
}

}  // namespace

// An annotation is empty when its bounds, a point or its font size is not finite, when its width
// is 0, or when its tool has too little to draw. An arrow or line needs more than 1 between its
// ends, a pen one point, and text a visible character in a box that is not flat.
TEST(CaptureAnnotationTest, IsEmptyByGeometryStyleAndTool)
{
    const Rect box(0, 0, 10, 10);
    struct Case {
        const char* name;
        CaptureAnnotation annotation;
        bool empty;
    };
    CaptureAnnotation noWidth = make(AnnotationTool::rectangle, box);
    noWidth.style.width = 0;
    // The font size is checked whatever the tool: this pen stroke draws no text and is still
    // empty.
    CaptureAnnotation nanFont = make(AnnotationTool::pen, box, {{1, 1}});
    nanFont.style.fontSize = kNaN;
    // The line through (50, 50) ends 0.5 from its start, and only that distance counts, so its
    // long path does not save it. The backwards rectangle has a size of -5 × -5, which still
    // covers an area.
    const Case cases[] = {
        {"arrow of length 1", make(AnnotationTool::arrow, box, {{0, 0}, {1, 0}}), true},
        {"arrow just over 1", make(AnnotationTool::arrow, box, {{0, 0}, {1.01, 0}}), false},
        {"line with one point", make(AnnotationTool::line, box, {{0, 0}}), true},
        {"line measured first to last", make(AnnotationTool::line, box, {{0, 0}, {50, 50}, {0.5, 0}}), true},
        {"pen with one point", make(AnnotationTool::pen, box, {{3, 3}}), false},
        {"pen without points", make(AnnotationTool::pen, box), true},
        {"text of spaces and a line break", make(AnnotationTool::text, box, {}, "   \n"), true},
        {"text with content", make(AnnotationTool::text, box, {}, " a "), false},
        {"text with a flat box", make(AnnotationTool::text, Rect(0, 0, 10, 0), {}, "a"), true},
        {"rectangle drawn backwards", make(AnnotationTool::rectangle, Rect(10, 10, -5, -5)), false},
        {"redact without height", make(AnnotationTool::redact, Rect(0, 0, 5, 0)), true},
        {"mosaic", make(AnnotationTool::mosaic, box), false},
        {"null bounds", make(AnnotationTool::highlighter, Rect::null()), true},
        {"infinite bounds", make(AnnotationTool::pen, Rect(-kInf, -kInf, kInf, kInf), {{1, 1}}), true},
        {"NaN origin", make(AnnotationTool::ellipse, Rect(kNaN, 0, 5, 5)), true},
        {"non-finite point", make(AnnotationTool::rectangle, box, {{kInf, 0}}), true},
        {"width 0", noWidth, true},
        {"font size NaN", nanFont, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.annotation.isEmpty(), c.empty) << c.name;
}

// The head is 5.5 widths long, but at most 60 % of the arrow. Here 5.5 × 3 = 16.5 is below 60, so
// the base lies at 100 - 16.5 = 83.5, and the wings stand 0.55 × 16.5 = 9.075 to either side.
TEST(CaptureAnnotationTest, ArrowHeadIsShortAtMostFiveAndAHalfWidths)
{
    CaptureAnnotation arrow = make(AnnotationTool::arrow, Rect(0, 0, 100, 1), {{0, 0}, {100, 0}});
    const ArrowHead head = arrow.arrowHead();
    EXPECT_DOUBLE_EQ(head.base.x, 83.5);
    EXPECT_DOUBLE_EQ(head.base.y, 0);
    EXPECT_DOUBLE_EQ(head.leftWing.x, 83.5);
    EXPECT_NEAR(head.leftWing.y, 9.075, 1e-12);
    EXPECT_DOUBLE_EQ(head.rightWing.x, 83.5);
    EXPECT_NEAR(head.rightWing.y, -9.075, 1e-12);

    // A short arrow's head takes 60 % of it; the left wing is on the left of the direction.
    CaptureAnnotation shortArrow = make(AnnotationTool::arrow, Rect(0, 0, 1, 10), {{0, 0}, {0, 10}}, {}, 10);
    // Width 10 asks for a head of 55 on an arrow of 10, so the limit gives 6: the base is at 10 -
    // 6 = 4 and the wings 0.55 × 6 = 3.3 away.
    const ArrowHead shortHead = shortArrow.arrowHead();
    EXPECT_NEAR(shortHead.base.y, 4, 1e-12);
    EXPECT_NEAR(shortHead.leftWing.x, -3.3, 1e-12);
    EXPECT_NEAR(shortHead.rightWing.x, 3.3, 1e-12);

    EXPECT_EQ(make(AnnotationTool::arrow, Rect(0, 0, 1, 1)).arrowHead(), ArrowHead {});
    const Point tip {5, 5};
    // Two equal ends give no direction to lay a head along, so all three points fall on the tip.
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(make(AnnotationTool::arrow, Rect(0, 0, 1, 1), {tip, tip}).arrowHead(), (ArrowHead {tip, tip, tip}));
}

TEST(CaptureAnnotationTest, HitTestFollowsEachToolsShape)
{
    struct Case {
        const char* name;
        CaptureAnnotation annotation;
        Point point;
        double tolerance;
        bool hit;
    };
    // Width 4 puts the band 2 to each side of the edge: -2 hits and -2.5 misses. An infinite
    // tolerance counts as 6 and moves the limit to 8, between 7.9 and 8.1.
    const CaptureAnnotation rectangle = make(AnnotationTool::rectangle, Rect(0, 0, 100, 100), {}, {}, 4);
    // A band reaching 2 inward from every side leaves no hole in a 3 × 3 box, so even the centre
    // hits.
    const CaptureAnnotation tiny = make(AnnotationTool::rectangle, Rect(0, 0, 3, 3), {}, {}, 4);
    const CaptureAnnotation ellipse = make(AnnotationTool::ellipse, Rect(0, 0, 100, 50), {}, {}, 2);
    // Half the width is 1.5, between the 1.4 and 1.6 of the shaft cases. At x = 85 the head still
    // reaches 9.075 × 15 / 16.5 = 8.25 to each side, so 8 hits and 12 misses.
    const CaptureAnnotation arrow = make(AnnotationTool::arrow, Rect(0, 0, 100, 0), {{0, 0}, {100, 0}}, {}, 3);
    const CaptureAnnotation line = make(AnnotationTool::line, Rect(0, 0, 10, 10), {{0, 0}, {10, 10}}, {}, 2);
    const CaptureAnnotation dot = make(AnnotationTool::pen, Rect(10, 10, 0, 0), {{10, 10}}, {}, 4);
    const CaptureAnnotation stroke = make(AnnotationTool::pen, Rect(0, 0, 20, 10), {{0, 0}, {10, 0}, {10, 10}}, {}, 2);
    // Half of width 20 would reach 10 beyond the box; the cases show that only the fixed margin of
    // 3 counts.
    const CaptureAnnotation text = make(AnnotationTool::text, Rect(0, 0, 40, 20), {}, "hi", 20);
    // The box includes its minimum edges but not its maximum ones, and a tolerance of 6 does not
    // widen it.
    const CaptureAnnotation redact = make(AnnotationTool::redact, Rect(0, 0, 10, 10));
    const Case cases[] = {
        {"rectangle band inside", rectangle, {1, 50}, 0, true},
        {"rectangle middle", rectangle, {50, 50}, 0, false},
        {"rectangle band outside", rectangle, {-2, 50}, 0, true},
        {"rectangle beyond the band", rectangle, {-2.5, 50}, 0, false},
        {"rectangle too small to hollow", tiny, {1.5, 1.5}, 0, true},
        {"rectangle infinite tolerance is 6", rectangle, {-7.9, 50}, kInf, true},
        {"rectangle infinite tolerance not more", rectangle, {-8.1, 50}, kInf, false},
        {"rectangle negative tolerance is 0", rectangle, {-2.5, 50}, -5, false},
        {"ellipse rim", ellipse, {0, 25}, 0, true},
        {"ellipse corner of the box", ellipse, {1, 1}, 0, false},
        {"ellipse centre", ellipse, {50, 25}, 0, false},
        {"arrow shaft", arrow, {50, 1.4}, 0, true},
        {"arrow beside the shaft", arrow, {50, 1.6}, 0, false},
        {"arrow inside the head", arrow, {85, 8}, 0, true},
        {"arrow beside the head", arrow, {85, 12}, 0, false},
        {"line near the middle", line, {5, 6}, 0.5, true},
        {"line past its end", line, {12, 12}, 0.5, false},
        {"pen dot within half width", dot, {12, 10}, 0, true},
        {"pen dot with tolerance", dot, {13, 10}, 1, true},
        {"pen dot too far", dot, {12.1, 10}, 0, false},
        {"pen second segment", stroke, {11, 5}, 0, true},
        {"pen inside the corner", stroke, {5, 5}, 0, false},
        {"text margin of 3", text, {-3, 10}, 0, true},
        {"text ignores width and tolerance", text, {-3.1, 10}, 100, false},
        {"redact inside", redact, {0, 0}, 0, true},
        {"redact max edge", redact, {10, 5}, 6, false},
        {"non-finite point", redact, {kNaN, 1}, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.annotation.hitTest(c.point, c.tolerance), c.hit) << c.name;

    CaptureAnnotation empty = redact;
    // The point (5, 5) lies well inside the box, but width 0 makes the annotation empty, and an
    // empty one is not hit.
    empty.style.width = 0;
    EXPECT_FALSE(empty.hitTest({5, 5}, 0));
}

TEST(CaptureAnnotationTest, TranslatedMovesPointsAndBoundsButNotByInfinity)
{
    const CaptureAnnotation a = make(AnnotationTool::pen, Rect(1, 2, 3, 4), {{1, 2}, {4, 6}});
    const CaptureAnnotation moved = a.translated(10, -1);
    EXPECT_EQ(moved.points, (QList<Point> {{11, 1}, {14, 5}}));
    EXPECT_EQ(moved.bounds, Rect(11, 1, 3, 4));
    EXPECT_EQ(moved.id, a.id);
    EXPECT_EQ(a.points, (QList<Point> {{1, 2}, {4, 6}}));
    // One non-finite offset drops the whole move, so the other axis stays put as well.
    EXPECT_EQ(a.translated(kInf, 0), a);
    EXPECT_EQ(a.translated(0, kNaN), a);
}
