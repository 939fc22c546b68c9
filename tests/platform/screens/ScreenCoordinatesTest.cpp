#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/ScreenCoordinates.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// A 1920 × 1080 primary screen at Qt's origin, and a taller 1280 × 1440 screen to its right
// whose top is 200 pixels higher, as in two-screens.json.
const QRectF kPrimary(0, 0, 1920, 1080);
const QRectF kRight(1920, -200, 1280, 1440);

}  // namespace

TEST(ScreenCoordinatesTest, MapsRectanglesAndPointsOfATwoScreenLayout)
{
    const ScreenCoordinates coordinates(kPrimary);
    EXPECT_EQ(coordinates.primaryBottom(), 1080);

    struct Case {
        QRectF qt;
        Rect model;
    };
    const Case cases[] = {
        {kPrimary, Rect(0, 0, 1920, 1080)},  // the primary's bottom-left is the origin
        {kRight, Rect(1920, -160, 1280, 1440)},  // its bottom is 160 below the primary's
        {QRectF(10, 20, 100, 50), Rect(10, 1010, 100, 50)},  // near the primary's top-left
        {QRectF(2000, -200, 30, 40), Rect(2000, 1240, 30, 40)},  // at the top of the taller screen
        {QRectF(-50.5, 1000.25, 0.5, 0), Rect(-50.5, 79.75, 0.5, 0)},  // fractions and an empty height
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coordinates.toModel(c.qt), c.model) << c.qt.x() << "," << c.qt.y();
        EXPECT_EQ(coordinates.toQt(c.model), c.qt) << c.qt.x() << "," << c.qt.y();
    }

    struct PointCase {
        QPointF qt;
        Point model;
    };
    const PointCase points[] = {
        {{0, 0}, {0, 1080}},  // the primary's top-left corner
        {{0, 1080}, {0, 0}},  // its bottom-left corner
        {{2500, -200}, {2500, 1280}},  // the top edge of the right screen
        {{3199.5, 1239.5}, {3199.5, -159.5}},
    };
    for (const PointCase& p : points) {
        EXPECT_EQ(coordinates.toModel(p.qt), p.model);
        EXPECT_EQ(coordinates.toQt(p.model), p.qt);
    }
}

TEST(ScreenCoordinatesTest, NormalisesRectanglesWithNegativeSizes)
{
    // A primary screen that does not start at Qt's origin moves P with it.
    const ScreenCoordinates coordinates(QRectF(100, 50, 800, 600));
    EXPECT_EQ(coordinates.primaryBottom(), 650);
    // (300, 400, −100, −50) is (200, 350, 100, 50): its bottom edge 400 lies 250 above P.
    EXPECT_EQ(coordinates.toModel(QRectF(300, 400, -100, -50)), Rect(200, 250, 100, 50));
    EXPECT_EQ(coordinates.toQt(Rect(300, 350, -100, -50)), QRectF(200, 300, 100, 50));
    EXPECT_EQ(coordinates.toQt(Rect::null()), QRectF());
}

TEST(ScreenCoordinatesTest, GivesTheLiveScreensFramesInModelPoints)
{
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").contains(QStringLiteral("configfile")))
        GTEST_SKIP() << "needs the two-screen offscreen configuration (run through ctest)";
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0], QGuiApplication::primaryScreen());
    EXPECT_EQ(screens[0]->name(), QStringLiteral("left"));

    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    EXPECT_EQ(coordinates.primaryBottom(), 1080);
    EXPECT_EQ(coordinates.frame(screens[0]), Rect(0, 0, 1920, 1080));
    EXPECT_EQ(coordinates.frame(screens[1]), Rect(1920, -160, 1280, 1440));
    // The offscreen screens have no panels: the visible frame is the whole frame.
    EXPECT_EQ(coordinates.visibleFrame(screens[1]), Rect(1920, -160, 1280, 1440));
    EXPECT_EQ(coordinates.frame(nullptr), Rect());
}
