/*
 * Checks with worked numbers the geometry behind the tour: the dimmed areas around a target, its
 * ring and callout, the practice drag, and the places for the coach and the summary. The functions
 * take rectangles and return results without opening a window, and no call depends on an earlier
 * one. The placements follow one pattern: try the sides of the target, then keep the result on the
 * screen.
 */
#include <gtest/gtest.h>

#include "onboarding/PinPracticeSteps.h"
#include "onboarding/SpotlightGeometry.h"

namespace {

const QRectF kLeft {0, 0, 1000, 800};
const QRectF kRight {1000, 0, 1000, 800};

TEST(SpotlightGeometryTest, DimPiecesSurroundTheHoleOnEveryScreen)
{
    const QRectF hole {100, 200, 300, 100};
    const QList<QRectF> pieces = SpotlightGeometry::dimPieces(hole, {kLeft, kRight});
    const QList<QRectF> expected {
        {0, 0, 1000, 200},  // above, full width
        {0, 300, 1000, 500},  // below
        {0, 200, 100, 100},  // left, hole height
        {400, 200, 600, 100},  // right
        kRight,  // the other screen whole
    };
    // The order of the pieces is compared too. The strips above and below take the full width, so
    // the side pieces need only the height of the hole and nothing is dimmed twice.
    EXPECT_EQ(pieces, expected);

    // Mirrored screens are dimmed once.
    EXPECT_EQ(SpotlightGeometry::dimPieces(hole, {kLeft, kLeft}).size(), 4);
    // A hole flush with the top-left corner leaves no piece on those sides.
    EXPECT_EQ(SpotlightGeometry::dimPieces({0, 0, 100, 100}, {kLeft}),
        (QList<QRectF> {{0, 100, 1000, 700}, {100, 0, 900, 100}}));
    // A hole on no screen, or an empty hole, dims nothing.
    EXPECT_TRUE(SpotlightGeometry::dimPieces({3000, 0, 50, 50}, {kLeft, kRight}).isEmpty());
    EXPECT_TRUE(SpotlightGeometry::dimPieces({10, 10, 0, 50}, {kLeft}).isEmpty());
    // A half-point sliver is a piece, but not one to show.
    const QList<QRectF> sliver = SpotlightGeometry::dimPieces({100, 0.5, 100, 100}, {kLeft});
    ASSERT_FALSE(sliver.isEmpty());
    // The first piece is the strip above the hole, here 1000 wide but only 0.5 high.
    EXPECT_FALSE(SpotlightGeometry::isShownPiece(sliver.first()));
}

TEST(SpotlightGeometryTest, ScreenFrameIsTheScreenHoldingMostOfTheRectFirstOnATie)
{
    EXPECT_EQ(SpotlightGeometry::screenFrame({900, 0, 200, 100}, {kLeft, kRight}), kLeft);
    EXPECT_EQ(SpotlightGeometry::screenFrame({950, 0, 200, 100}, {kLeft, kRight}), kRight);
    // No screen holds any of the rectangle, so the first one is used; the fallback is for an empty
    // list.
    EXPECT_EQ(SpotlightGeometry::screenFrame({5000, 0, 10, 10}, {kLeft, kRight}), kLeft);
    EXPECT_EQ(SpotlightGeometry::screenFrame({0, 0, 10, 10}, {}), SpotlightGeometry::kFallbackScreen);
}

TEST(SpotlightGeometryTest, RingIsGentlerAroundLargeTargets)
{
    const SpotlightGeometry::Ring button = SpotlightGeometry::ring({100, 100, 30, 26});
    EXPECT_EQ(button.windowFrame, QRectF(80, 80, 70, 66));
    // The path is in the ring window's own coordinates, hence the 20 of margin as its origin.
    EXPECT_EQ(button.path, QRectF(20, 20, 30, 26));
    EXPECT_DOUBLE_EQ(button.cornerRadius, 0.26 * 26);
    EXPECT_FALSE(button.largeTarget);
    EXPECT_DOUBLE_EQ(button.breatheScale, 1.04);
    EXPECT_DOUBLE_EQ(button.rippleScale, 1.32);
    EXPECT_DOUBLE_EQ(button.attentionPeak, 1.24);

    const SpotlightGeometry::Ring card = SpotlightGeometry::ring({100, 100, 412, 138});
    // 0.26 of the shorter side would be 35.88, so the radius is capped at 10.
    EXPECT_DOUBLE_EQ(card.cornerRadius, 10);
    EXPECT_TRUE(card.largeTarget);
    EXPECT_DOUBLE_EQ(card.breatheScale, 1.008);
    // A factor of 1.32 would widen a 412 point card by about 132, far past the 20 of margin on
    // each side; 1.05 adds about 21 in total.
    EXPECT_DOUBLE_EQ(card.rippleScale, 1.05);
    EXPECT_DOUBLE_EQ(card.attentionPeak, 1.04);
    EXPECT_FALSE(SpotlightGeometry::ring({0, 0, 120, 40}).largeTarget);
}

TEST(SpotlightGeometryTest, CalloutSitsBelowOrAboveAndStaysOnTheScreen)
{
    SpotlightGeometry::CalloutContent content;
    content.badgeFittingWidth = 30;
    content.badgeFittingHeight = 13;
    content.titleHeight = 20;
    content.detailHeight = 32;
    // Detail at 15 + 20 + 5 = 40; bottom 40 + 32 + 2 = 74; height 74 + 14 + 8 = 96.
    struct Row {
        const char* name;
        QRectF target;
        bool button;
        QRect frame;
        bool arrowUp;
        double arrowX;
    };
    const Row rows[] = {
        {"middle: below, centred", {400, 300, 40, 30}, false, {264, 342, 312, 96}, true, 156},
        {"button adds 36", {400, 300, 40, 30}, true, {264, 342, 312, 132}, true, 156},
        {"near the bottom: above", {400, 720, 40, 30}, false, {264, 612, 312, 96}, false, 156},
        {"right edge: 12 inside", {960, 300, 30, 30}, false, {676, 342, 312, 96}, true, 288},
        {"left edge: arrow at least 24 in", {0, 300, 10, 30}, false, {12, 342, 312, 96}, true, 24},
        {"tall target on a short screen: clamped to the top", {400, 20, 40, 760}, false, {264, 12, 312, 96}, false,
            156},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        content.buttonShown = row.button;
        // In the first row the target's centre is at 420, so the card starts at 420 - 156 = 264,
        // and at 330 + 12 = 342 below. At the right edge the card is held at 1000 - 12 - 312 =
        // 676; the arrow would be at 975 - 676 = 299 but stops at 288, which is 24 from the card's
        // side.
        const SpotlightGeometry::Callout callout = SpotlightGeometry::callout(row.target, kLeft, content);
        EXPECT_EQ(callout.frame, row.frame);
        EXPECT_EQ(callout.arrowUp, row.arrowUp);
        EXPECT_DOUBLE_EQ(callout.arrowCenterX, row.arrowX);
        // The arrow's 8 points are on top only when the card is below.
        EXPECT_DOUBLE_EQ(callout.title.top(), row.arrowUp ? 23 : 15);
        EXPECT_EQ(callout.button.isEmpty(), !row.button);
    }
    content.buttonShown = true;
    content.buttonFittingWidth = 40;
    const SpotlightGeometry::Callout withButton = SpotlightGeometry::callout({400, 300, 40, 30}, kLeft, content);
    // A fitting width of 40 is raised to 84. The top is the content's bottom at 74, plus 8 for the
    // arrow and a gap of 10; 26 of height and 14 of margin then make up the 132 of the row with a
    // button.
    EXPECT_EQ(withButton.button, QRectF(312 - 84 - 14, 74 + 8 + 10, 84, 26));
    EXPECT_DOUBLE_EQ(SpotlightGeometry::badgeWidth(0), 36);
    // The result is a whole number of points, while the line above shows the least width, 36.
    EXPECT_DOUBLE_EQ(SpotlightGeometry::badgeWidth(30.2), 45);
    EXPECT_DOUBLE_EQ(SpotlightGeometry::titleWidth(36), 240);
}

TEST(PinPracticeStepsTest, OnlyAMoveOfTwentyFourPointsWithTheSameSizeCounts)
{
    const QRectF start {100, 100, 200, 150};
    EXPECT_FALSE(PinPracticeSteps::isPracticeMove(start, start.translated(23, 0)));
    EXPECT_TRUE(PinPracticeSteps::isPracticeMove(start, start.translated(24, 0)));
    // The straight distance counts, not each axis: 18 both ways is less than 24 on either axis but
    // about 25.5 in all.
    EXPECT_TRUE(PinPracticeSteps::isPracticeMove(start, start.translated(-18, 18)));  // 25.5
    // The origin moves far enough here, but the size changes as well, and that rules it out.
    EXPECT_FALSE(PinPracticeSteps::isPracticeMove(start, QRectF(150, 150, 260, 190)));  // a resize
}

TEST(PinPracticeStepsTest, CoachGoesBelowAboveRightLeftThenClamped)
{
    const QSizeF coach {282, 76};
    const QRectF visible {0, 0, 1000, 800};
    struct Row {
        const char* name;
        QRectF pin;
        QRectF expected;
    };
    const Row rows[] = {
        {"below", {400, 100, 200, 100}, {359, 212, 282, 76}},
        {"above", {400, 650, 200, 100}, {359, 562, 282, 76}},
        {"right", {100, 40, 200, 730}, {312, 367, 282, 76}},
        {"left", {600, 40, 380, 730}, {306, 367, 282, 76}},
        {"clamped below", {0, 0, 1000, 800}, {359, 716, 282, 76}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Below the first pin the coach starts at 200 + 12 = 212, centred at 500 - 141 = 359. For
        // the second it would end at 838, past 800, so it goes above at 650 - 12 - 76 = 562. When
        // no side has room it stays below, pulled up to 716, which leaves 8 to the screen's edge.
        EXPECT_EQ(PinPracticeSteps::coachFrame(row.pin, visible, coach), row.expected);
    }
    EXPECT_EQ(PinPracticeSteps::content(PinPracticeSteps::Phase::drag).caption, QStringLiteral("拖动移动"));
    EXPECT_EQ(PinPracticeSteps::content(PinPracticeSteps::Phase::doubleClick).cue, QStringLiteral("×2"));
}

TEST(TourSummaryPlacementTest, SummaryOverlapsThePinLeast)
{
    const QSizeF size {416, 300};
    const QRectF visible {0, 0, 1600, 1000};
    // Room on the right: right of the pin, centred on it.
    EXPECT_EQ(TourSummaryPlacement::frame({600, 400, 200, 100}, size, visible), QRectF(812, 300, 416, 300));
    // At the right edge the right candidate is clamped over the pin; the left one wins.
    EXPECT_EQ(TourSummaryPlacement::frame({1400, 400, 200, 100}, size, visible), QRectF(972, 300, 416, 300));
    // Every candidate overlaps on a small screen: the least overlap, the earlier on a tie.
    const QRectF small {0, 0, 500, 400};
    // Below the pin the summary would start at 362 and is pulled up to 400 - 300 = 100. Its
    // overlap is then 100,000 square points, against 109,800 at the right or left.
    const QRectF chosen = TourSummaryPlacement::frame({50, 50, 400, 300}, size, small);
    // The summary is moved but not shrunk, even where it cannot avoid the pin.
    EXPECT_EQ(chosen.size(), size);
    // Right and left overlap 366 × 300; below and above 400 × 250 each: below, the earlier.
    EXPECT_EQ(chosen.topLeft(), QPointF(42, 100));
}

}  // namespace
