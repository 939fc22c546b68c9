#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "widgets/UtilityWindow.h"
#include "widgets/WindowPlacement.h"

namespace {

// A desktop whose tray strip takes the top 24 points of a 1000 × 800 screen.
const QRect kAvailable(0, 24, 1000, 776);
// A title bar 22 high and borders of 1.
const QMargins kDecoration(1, 22, 1, 1);

}  // namespace

// The whole frame, title bar included, ends inside the available area wherever the window was.
TEST(WindowPlacementTest, KeepsTheWholeFrameInsideTheAvailableArea)
{
    struct Case {
        const char* name;
        QRect client;
        QRect expected;
    };
    const Case cases[] = {
        {"inside already", QRect(100, 100, 300, 200), QRect(100, 100, 300, 200)},
        {"title bar under the strip", QRect(100, 30, 300, 200), QRect(100, 46, 300, 200)},
        {"past the bottom edge", QRect(100, 700, 300, 200), QRect(100, 599, 300, 200)},
        {"past the right edge", QRect(900, 100, 300, 200), QRect(699, 100, 300, 200)},
        {"past the left edge", QRect(-50, 100, 300, 200), QRect(1, 100, 300, 200)},
        // Taller than the area: the title bar and its close button stay reachable.
        {"taller than the area", QRect(100, 300, 300, 900), QRect(100, 46, 300, 900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = WindowPlacement::keptInside(c.client, kDecoration, kAvailable);
        EXPECT_EQ(placed, c.expected);
        EXPECT_GE(placed.marginsAdded(kDecoration).top(), kAvailable.top());
    }
}

TEST(WindowPlacementTest, CentresTheWholeFrame)
{
    const QRect placed = WindowPlacement::centred(QSize(498, 377), kDecoration, kAvailable);
    const QRect frame = placed.marginsAdded(kDecoration);
    EXPECT_EQ(frame.size(), QSize(500, 400));
    EXPECT_EQ(frame.center(), kAvailable.center());
    // A window larger than the area shows its title bar at the area's top.
    const QRect tall = WindowPlacement::centred(QSize(498, 900), kDecoration, kAvailable);
    EXPECT_EQ(tall.marginsAdded(kDecoration).topLeft(), QPoint(250, 24));
}

// Until the window manager has framed a window, a titled one counts on a title bar and a
// frameless one on nothing.
TEST(WindowPlacementTest, AssumesATitleBarUntilTheWindowIsFramed)
{
    QWidget titled(nullptr, Qt::Tool);
    EXPECT_EQ(WindowPlacement::decoration(&titled), WindowPlacement::kAssumedDecoration);
    QWidget frameless(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_EQ(WindowPlacement::decoration(&frameless), QMargins());
}

// A utility window opens centred on its screen the first time, and is brought back inside
// the screen when it is shown again after it was left past an edge.
TEST(WindowPlacementTest, AUtilityWindowOpensCentredAndStaysOnScreen)
{
    UtilityWindow window;
    window.resize(300, 200);
    window.show();
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(available.contains(frame));
    EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1);
    window.hide();
    window.move(available.right() - 50, available.bottom() - 50);
    window.show();
    EXPECT_TRUE(available.contains(window.frameGeometry()));
}
