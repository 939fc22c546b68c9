/*
 * Checks, with tables of inputs and expected values, where a pin is placed and by what factor it
 * zooms. Placement uses the screen under the requested centre, shrinks a pin that is too large,
 * and keeps the result inside that screen's visible frame inset by 8 points. Zoom results are
 * plain factors, 1 meaning no change; wheel, pinch and the lower size limit are tested apart from
 * one another.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "capture-core/PinGeometry.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using CaptureCore::Size;
using PinGeometry::Screen;

namespace {

// A 1000 × 800 display whose top 20 points hold a panel, and a 800 × 600 display to its right.
const Screen kMain {Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 780)};
// Starts at x = 1000, exactly where the main display ends, so a centre at x = 1000 tests which of
// the two owns the shared edge.
const Screen kRight {Rect(1000, 0, 800, 600), Rect(1000, 0, 800, 600)};

void expectRect(const Rect& actual, const Rect& expected, const char* name)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-6) << name;
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-6) << name;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << name;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << name;
}

}  // namespace

TEST(PinGeometryTest, FitsThePinOntoTheScreenUnderItsCentre)
{
    // The usable area of the main display is 984 × 764 points. For a 2000 × 1000 pin the width
    // gives 0.492 and the height 0.764; the smaller factor wins, so the result is 984 × 492.
    const double scaledWidth = 984;  // 2000 × 0.492
    const double scaledHeight = 1000 * 984.0 / 2000;  // the same scale keeps the proportions
    const double onRight = 1000 * (584.0 / 1000);  // limited by the right display's height
    struct Case {
        const char* name;
        Size size;
        Point centre;
        Rect expected;
    } const cases[] = {
        {"fits as it is", {200, 100}, {500, 400}, Rect(400, 350, 200, 100)},
        {"larger than the inset visible frame: scaled down about its centre", {2000, 1000}, {500, 400},
            Rect(500 - scaledWidth / 2, 400 - scaledHeight / 2, scaledWidth, scaledHeight)},
        {"near a corner: pushed inside the 8-point inset", {200, 100}, {20, 20}, Rect(8, 8, 200, 100)},
        {"near the panel: kept below the visible frame's top", {200, 100}, {500, 790}, Rect(400, 672, 200, 100)},
        {"on the second display", {100, 100}, {1400, 300}, Rect(1350, 250, 100, 100)},
        {"too tall for the second display", {1000, 1000}, {1400, 300}, Rect(1400 - onRight / 2, 8, onRight, onRight)},
        {"centre on no display: the main display", {100, 100}, {5000, 5000}, Rect(892, 672, 100, 100)},
        {"centre on the shared edge belongs to the right display", {100, 100}, {1000, 300}, Rect(1008, 250, 100, 100)},
        {"small pins are never enlarged", {10, 12}, {500, 400}, Rect(495, 394, 10, 12)},
    };
    // The last argument is the fallback screen, used by the row whose centre lies on neither
    // display: there the pin ends at 992 − 100 = 892 and 772 − 100 = 672.
    for (const Case& c : cases)
        expectRect(PinGeometry::fittedFrame(c.size, c.centre, {kMain, kRight}, kMain), c.expected, c.name);
}

TEST(PinGeometryTest, WithoutScreensTheBoundsAreTheRequestedSizeAtTheOrigin)
{
    // With no screen to fit into, the centre is ignored too: the origin is (0, 0), not (850, 900).
    expectRect(
        PinGeometry::fittedFrame({300, 200}, {1000, 1000}, {}, std::nullopt), Rect(0, 0, 300, 200), "no screens");
}

TEST(PinGeometryTest, ZoomFactors)
{
    // Wheel travel is clamped to 10 units either way, so −50 gives the reciprocal of this value.
    const double tenSteps = std::pow(1.015, 10);
    struct Case {
        const char* name;
        double actual;
        double expected;
    } const cases[] = {
        {"no wheel travel", PinGeometry::wheelZoomFactor(0), 1},
        {"one unit of wheel travel", PinGeometry::wheelZoomFactor(1), 1.015},
        {"ten units", PinGeometry::wheelZoomFactor(10), tenSteps},
        {"fifty units count as ten", PinGeometry::wheelZoomFactor(50), tenSteps},
        {"backwards", PinGeometry::wheelZoomFactor(-50), 1 / tenSteps},
        {"not a number", PinGeometry::wheelZoomFactor(NAN), 1},
        {"pinch out", PinGeometry::pinchZoomFactor(0.2), 1.2},
        {"pinch in", PinGeometry::pinchZoomFactor(-0.3), 0.7},
        {"pinch of -0.7 zooms by a half", PinGeometry::pinchZoomFactor(-0.7), 0.5},
        {"zooming out stops at 40 points on the narrow side", PinGeometry::boundedZoomFactor(0.5, {60, 100}, {40, 40}),
            40.0 / 60},
        {"zooming in is not bounded", PinGeometry::boundedZoomFactor(2, {60, 100}, {40, 40}), 2},
        {"a pin already at the minimum does not shrink", PinGeometry::boundedZoomFactor(0.9, {40, 300}, {40, 40}), 1},
    };
    // The factors were computed while the table was built. In the bounded rows the stricter side
    // decides: for 60 × 100, 40 / 60 wins over 40 / 100, so neither side falls below 40.
    for (const Case& c : cases)
        EXPECT_NEAR(c.actual, c.expected, 1e-9) << c.name;
}
