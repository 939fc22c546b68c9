/*
 * Checks which display's visible frame a session reports for a selection, comparing it with the
 * frame of the same display taken from the platform's screen list. One fixture serves all the
 * cases, so each case replaces the selection left by the one before it.
 */
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::Rect;

// The screens of two-screens.json in global points (y up): a 600 × 300 display at the origin
// and a 300 × 400 display to its right whose top is 100 points higher.
TEST(SelectionScreen, TheScreenHoldingMostOfTheSelectionWinsAndTiesGoToTheEarlierOne)
{
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    ASSERT_EQ(screens.size(), 2);
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const Rect left = coordinates.visibleFrame(screens[0]);
    const Rect right = coordinates.visibleFrame(screens[1]);
    ASSERT_EQ(coordinates.frame(screens[0]), Rect(0, 0, 600, 300));
    ASSERT_EQ(coordinates.frame(screens[1]), Rect(600, 0, 300, 400));

    struct Case {
        const char* name;
        Rect selection;
        Rect expected;
    };
    // The first selection spans x 550 to 750, so 50 of its 200 points lie on the left display and
    // 150 on the right; from x 500 the split is 100 each. A selection that touches neither display
    // falls back to the first.
    const Case cases[] = {
        {"mostly on the right", Rect(550, 50, 200, 100), right},
        {"mostly on the left", Rect(450, 50, 200, 100), left},
        {"an even split", Rect(500, 50, 200, 100), left},
        {"only on the right, above the left screen", Rect(650, 320, 50, 50), right},
        {"on no screen", Rect(2000, 2000, 10, 10), left},
    };
    SessionFixture f({makeSnapshot(Rect(0, 0, 600, 300), 1, 1), makeSnapshot(Rect(600, 0, 300, 400), 1, 2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.session->selection().set(c.selection);
        EXPECT_EQ(f.session->selectionScreenFrame(), c.expected);
    }
}
