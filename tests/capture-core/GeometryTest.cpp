/*
 * Checks Rect by tables of edges, special forms, containment, intersection and derived rectangles.
 * A size may be negative: the edges are then read as if the rectangle were standardised, and ==
 * compares that way too, so an expectation written with == checks the area covered and not the
 * stored sign. Null is a value of its own, distinct from an empty rectangle, and stays null
 * through integral() and offsetBy().
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "capture-core/Geometry.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// Ordered comparisons with NaN are false; the rows below expect such input to lie inside nothing
// and to intersect nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(GeometryTest, ReadsEdgesOfStandardisedRectangles)
{
    struct Case {
        Rect rect;
        double minX, maxX, minY, maxY, width, height;
    };
    // A width of -30 at x 10 spans -20 to 10, and width() reports 30.
    const Case cases[] = {
        {Rect(10, 20, 30, 40), 10, 40, 20, 60, 30, 40},
        {Rect(10, 20, -30, -40), -20, 10, -20, 20, 30, 40},
        {Rect(0, 0, 0, 0), 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.minX(), c.minX);
        EXPECT_EQ(c.rect.maxX(), c.maxX);
        EXPECT_EQ(c.rect.minY(), c.minY);
        EXPECT_EQ(c.rect.maxY(), c.maxY);
        EXPECT_EQ(c.rect.width(), c.width);
        EXPECT_EQ(c.rect.height(), c.height);
        EXPECT_EQ(c.rect.midX(), (c.minX + c.maxX) / 2);
    }
    // Standardising moves the origin to the minimum corner: 10 - 30 = -20 and 20 - 40 = -20.
    const Rect standard = Rect(10, 20, -30, -40).standardized();
    EXPECT_EQ(standard.origin, (Point {-20, -20}));
    EXPECT_EQ(standard.size.width, 30);
    EXPECT_EQ(Rect(10, 20, -30, -40), Rect(-20, -20, 30, 40));
}

TEST(GeometryTest, ClassifiesNullEmptyAndInfiniteRectangles)
{
    struct Case {
        const char* name;
        Rect rect;
        bool null, empty, infinite;
    };
    // One infinite origin coordinate is enough for null, whereas infinite sides from a finite
    // origin make the rectangle infinite. Null counts as empty too, but a negative size does not.
    const Case cases[] = {
        {"null", Rect::null(), true, true, false},
        {"infinite on x only is null too", Rect(kInf, 0, 5, 5), true, true, false},
        {"zero", Rect::zero(), false, true, false},
        {"zero width", Rect(5, 5, 0, 10), false, true, false},
        {"ordinary", Rect(5, 5, 1, 1), false, false, false},
        {"negative size", Rect(5, 5, -1, -1), false, false, false},
        {"platform infinite", Rect::infinite(), false, false, true},
        {"infinite sides", Rect(0, 0, kInf, kInf), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rect.isNull(), c.null);
        EXPECT_EQ(c.rect.isEmpty(), c.empty);
        EXPECT_EQ(c.rect.isInfinite(), c.infinite);
    }
    // Null rectangles are equal whatever size they carry, and null differs from zero though both
    // are empty.
    EXPECT_EQ(Rect::null(), Rect(kInf, kInf, 3, 3));
    EXPECT_FALSE(Rect::null() == Rect::zero());
}

TEST(GeometryTest, ContainsPointsOnMinimumEdgesOnly)
{
    struct Case {
        Rect rect;
        Point point;
        bool inside;
    };
    // Leaving out the maximum edges keeps two rectangles side by side from both claiming a point
    // on the shared edge. Rect(10, 10, -10, -10) covers this same square, so (0, 0) is inside it
    // and its own origin (10, 10) is not.
    const Rect r(0, 0, 10, 10);
    const Case cases[] = {
        {r, {0, 0}, true},
        {r, {9.999, 9.999}, true},
        {r, {10, 5}, false},
        {r, {5, 10}, false},
        {r, {-0.001, 5}, false},
        {r, {kNaN, 5}, false},
        {Rect(10, 10, -10, -10), {0, 0}, true},
        {Rect(10, 10, -10, -10), {10, 10}, false},
        {Rect(0, 0, 0, 10), {0, 0}, false},
        {Rect::null(), {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(c.rect.contains(c.point), c.inside);
    }
}

TEST(GeometryTest, TestsContainmentAndIntersectionLikeThePlatform)
{
    struct Case {
        const char* name;
        Rect a, b;
        bool aContainsB, intersects;
        Rect intersection;
    };
    // Unlike a point, a contained rectangle may touch the maximum edges. Rectangles that merely
    // touch don't intersect, yet intersection() gives an empty rectangle and not null: sharing the
    // edge at x 10 yields (10, 0, 0, 10). A result other than null is therefore no proof of
    // overlap.
    const Rect r(0, 0, 10, 10);
    const Case cases[] = {
        {"same", r, r, true, true, r},
        {"inside, touching edges", r, Rect(0, 0, 5, 10), true, true, Rect(0, 0, 5, 10)},
        {"overlapping", r, Rect(5, 5, 10, 10), false, true, Rect(5, 5, 5, 5)},
        {"sharing an edge", r, Rect(10, 0, 10, 10), false, false, Rect(10, 0, 0, 10)},
        {"sharing a corner", r, Rect(10, 10, 5, 5), false, false, Rect(10, 10, 0, 0)},
        {"apart", r, Rect(20, 20, 5, 5), false, false, Rect::null()},
        {"empty inside", r, Rect(5, 5, 0, 3), true, false, Rect(5, 5, 0, 3)},
        {"negative size", r, Rect(15, 15, -10, -10), false, true, Rect(5, 5, 5, 5)},
        {"null", r, Rect::null(), false, false, Rect::null()},
        {"NaN origin", r, Rect(kNaN, 0, 5, 5), false, false, Rect::null()},
        {"NaN size", r, Rect(1, 1, kNaN, 5), false, false, Rect::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.contains(c.b), c.aContainsB);
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
        // Intersecting has to hold both ways round; containing is checked one way, as it isn't
        // symmetric.
        EXPECT_EQ(c.b.intersects(c.a), c.intersects);
        EXPECT_EQ(c.a.intersection(c.b), c.intersection);
    }
}

TEST(GeometryTest, MakesIntegralInsetsOffsetsAndUnions)
{
    struct Case {
        const char* name;
        Rect actual, expected;
    };
    // integral() lowers the minimum and raises the maximum: 10.3 + 50 = 60.3 becomes 61, so the
    // width is 61 - 10 = 51. An inset is taken from both sides: 5 out of 10 leaves an empty
    // rectangle at (5, 5), while 6 would leave -2 and gives null.
    const Case cases[] = {
        {"integral rounds outward", Rect(10.3, 20.2, 50, 40).integral(), Rect(10, 20, 51, 41)},
        {"integral below zero", Rect(-0.5, -0.5, 1, 1).integral(), Rect(-1, -1, 2, 2)},
        {"integral of whole numbers", Rect(1, 2, 3, 4).integral(), Rect(1, 2, 3, 4)},
        {"integral of a negative size", Rect(10.5, 10.5, -5, -5).integral(), Rect(5, 5, 6, 6)},
        {"integral of null", Rect::null().integral(), Rect::null()},
        {"inset", Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4)},
        {"inset to nothing", Rect(0, 0, 10, 10).insetBy(5, 5), Rect(5, 5, 0, 0)},
        {"inset past nothing", Rect(0, 0, 10, 10).insetBy(6, 1), Rect::null()},
        {"negative inset grows", Rect(0, 0, 10, 10).insetBy(-4, -4), Rect(-4, -4, 18, 18)},
        {"offset", Rect(1, 2, 3, 4).offsetBy(-1, 10), Rect(0, 12, 3, 4)},
        {"offset of null", Rect::null().offsetBy(1, 1), Rect::null()},
        {"union", Rect(0, 0, 1, 1).unionWith(Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6)},
        {"union with null", Rect::null().unionWith(Rect(5, 5, -1, -1)), Rect(4, 4, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}
