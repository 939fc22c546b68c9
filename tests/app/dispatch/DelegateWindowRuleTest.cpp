/*
 * Checks what each window does to captures, relaunching and the first-launch guide, then that in a
 * set of open windows one with the property is enough to decide, while an empty set has none.
 */
#include <gtest/gtest.h>

#include "app/DelegateWindowRule.h"

using namespace DelegateWindowRule;

TEST(DelegateWindowRuleTest, EachWindowsPartInTheRule)
{
    struct Row {
        DelegateWindow window;
        bool suspends, holdsRelaunch, holdsGuide, guideBack;
    } const rows[] = {
        {DelegateWindow::settings, true, true, true, true},
        {DelegateWindow::about, true, true, true, false},
        {DelegateWindow::permission, true, false, true, false},
        {DelegateWindow::signIn, true, false, true, true},
        {DelegateWindow::guide, false, false, true, false},
    };
    for (const Row& row : rows) {
        // The enum's number tells in a failure message which row it was.
        const int index = int(row.window);
        EXPECT_EQ(suspendsCapture(row.window), row.suspends) << index;
        EXPECT_EQ(holdsRelaunch(row.window), row.holdsRelaunch) << index;
        EXPECT_EQ(holdsFirstLaunchGuide(row.window), row.holdsGuide) << index;
        EXPECT_EQ(bringsGuideBackOnClose(row.window), row.guideBack) << index;
    }
}

TEST(DelegateWindowRuleTest, ACaptureResumesOnlyWhenNoOpenWindowSuspendsIt)
{
    EXPECT_TRUE(captureMayResume({}));
    EXPECT_TRUE(captureMayResume({DelegateWindow::guide}));
    // The sign-in window still open when About closes keeps the capture aside.
    EXPECT_FALSE(captureMayResume({DelegateWindow::signIn}));
    // The guide alone would let the capture resume; About, which suspends it, decides for both.
    EXPECT_FALSE(captureMayResume({DelegateWindow::guide, DelegateWindow::about}));
    EXPECT_TRUE(anyHoldsRelaunch({DelegateWindow::guide, DelegateWindow::settings}));
    // Both windows suspend a capture, yet neither holds a relaunch, so one rule can't stand in for
    // the other.
    EXPECT_FALSE(anyHoldsRelaunch({DelegateWindow::signIn, DelegateWindow::permission}));
    EXPECT_FALSE(anyHoldsFirstLaunchGuide({}));
}
