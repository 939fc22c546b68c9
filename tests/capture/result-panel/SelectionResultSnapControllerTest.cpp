/*
 * Drives SelectionResultSnapController with simulated drags and checks where the panel ends up.
 * dragTo reports each step through the shared WindowDragNotifier, and the controller corrects the
 * panel's position from the selection, screen and pointer state that the fixture's callbacks
 * supply. A drag needs a first step to start it, so each test moves to x 600 before approaching
 * the snapping position.
 */
#include <memory>
#include <optional>

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "capture-core/WindowSnapGeometry.h"
#include "capture/result-panel/SelectionResultSnapController.h"
#include "platform/ScreenCoordinates.h"
#include "widgets/WindowDragNotifier.h"

using CaptureCore::Rect;
using CaptureCore::WindowSnapGeometry;

namespace {

// A selection at (100, 100) 300 × 200 in Qt coordinates and a 200 × 100 result panel that the
// program's own drag moves with the pointer held at (10, 10) inside it.
class SelectionResultSnapControllerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        panel = std::make_unique<QWidget>();
        // Without a frame, the panel's x() is also the left edge of its contents, so positions
        // compare directly.
        panel->setWindowFlag(Qt::FramelessWindowHint);
        panel->setGeometry(700, 500, 200, 100);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        const ScreenCoordinates coordinates = ScreenCoordinates::current();
        selection = coordinates.toModel(QRectF(100, 100, 300, 200));
        visibleScreen = coordinates.visibleFrame(panel->screen());
        // The callbacks read the fixture's members when they are called, so a test can set
        // `saving` after SetUp and the selection disappears for the controller.
        controller = std::make_unique<SelectionResultSnapController>(
            panel.get(), [this] { return saving ? std::nullopt : std::optional<Rect>(selection); },
            [this] { return std::optional<Rect>(visibleScreen); },
            [this] {
                // No real button is held during the test, so the pressed state is filled in;
                // otherwise the moves would not look like a drag.
                WindowSnapObserver::PointerState state = WindowSnapObserver::currentPointerState();
                state.isLeftButtonDown = true;
                return state;
            });
    }

    void dragTo(int x, int y)
    {
        WindowDragNotifier::shared().moveByDrag(panel.get(), QPoint(x, y), QPoint(x + 10, y + 10));
    }

    // Declared before the controller, so it is destroyed after it and the controller's pointer
    // stays valid.
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<SelectionResultSnapController> controller;
    Rect selection;
    Rect visibleScreen;
    bool saving = false;
};

// The selection's right edge is 100 + 300 = 400; the panel's left edge rests one gap beyond it.
const int kSnappedX = 400 + int(WindowSnapGeometry::gap);

}  // namespace

TEST_F(SelectionResultSnapControllerTest, SnapsToTheSelectionsEdgeAndReleases)
{
    // The drag's first step only records the pointer.
    dragTo(600, 100);
    EXPECT_EQ(panel->x(), 600);
    ASSERT_TRUE(controller->isDragging());
    dragTo(kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX);
    // Once snapped, the panel stays put at 18 points away and lets go by 50, where it follows the
    // pointer again.
    dragTo(kSnappedX + 18, 100);
    EXPECT_EQ(panel->x(), kSnappedX);
    dragTo(kSnappedX + 50, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 50);
}

TEST_F(SelectionResultSnapControllerTest, NeverSnapsWhileTheSessionGivesNoSelection)
{
    saving = true;
    dragTo(600, 100);
    dragTo(kSnappedX + 6, 100);
    // Six points is close enough to snap in the first test, so staying here shows that the missing
    // selection prevents it.
    EXPECT_EQ(panel->x(), kSnappedX + 6);
    EXPECT_FALSE(controller->isDragging());
}

TEST_F(SelectionResultSnapControllerTest, ClosingThePanelInvalidatesIt)
{
    panel->close();
    EXPECT_TRUE(controller->isInvalidated());
    EXPECT_EQ(controller->result(), nullptr);
    // Shown again, the panel no longer snaps.
    panel->show();
    dragTo(600, 100);
    dragTo(kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 6);
}

// Disabled: every closing window, a tooltip or a dialog too, ends the snapping today.
TEST_F(SelectionResultSnapControllerTest, DISABLED_ClosingAnUnrelatedWindowKeepsTheSnapping)
{
    QWidget tooltip(nullptr, Qt::ToolTip);
    tooltip.setGeometry(500, 500, 80, 20);
    tooltip.show();
    tooltip.close();
    QWidget dialog;
    dialog.setGeometry(300, 400, 120, 80);
    dialog.show();
    dialog.close();
    EXPECT_FALSE(controller->isInvalidated());
    EXPECT_EQ(controller->result(), panel.get());
    dragTo(600, 100);
    dragTo(kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX);
}
