/*
 * Checks how a SelectionResultSnapController snaps a dragged result panel to the edge of a
 * selection, which is a rectangle and not a window. The controller asks callbacks for the
 * selection, the visible screen and the pointer state, and the fixture answers from its own
 * fields. Drag steps go through the shared WindowDragNotifier. The first step of a drag only
 * records the pointer, so the tests make one step far from the edge before the one that may snap.
 */
#include <algorithm>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture-core/WindowSnapGeometry.h"
#include "widgets/window-snap/SelectionResultSnapController.h"
#include "platform/ScreenCoordinates.h"
#include "widgets/window-snap/WindowDragNotifier.h"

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
        panel->setWindowFlag(Qt::FramelessWindowHint);
        panel->setGeometry(700, 500, 200, 100);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get(), TestSupport::kPatientWaitMs));
        // The controller works in model coordinates, so the selection is converted from Qt's. The
        // screen is read once the panel is exposed, when the panel's screen is settled.
        const ScreenCoordinates coordinates = ScreenCoordinates::current();
        selection = coordinates.toModel(QRectF(100, 100, 300, 200));
        visibleScreen = coordinates.visibleFrame(panel->screen());
        // The callbacks read the fields at each call, so setting saving later takes the selection
        // away from a controller already built.
        controller = std::make_unique<SelectionResultSnapController>(
            panel.get(), [this] { return saving ? std::nullopt : std::optional<Rect>(selection); },
            [this] { return std::optional<Rect>(visibleScreen); },
            [this] {
                WindowSnapObserver::PointerState state = WindowSnapObserver::currentPointerState();
                // No real button is held during the tests, so the left one is reported as down.
                state.isLeftButtonDown = true;
                return state;
            });
    }

    void dragTo(int x, int y)
    {
        WindowDragNotifier::shared().moveByDrag(panel.get(), QPoint(x, y), QPoint(x + 10, y + 10));
    }

    std::unique_ptr<QWidget> panel;
    // Declared after the panel, so it is destroyed first.
    std::unique_ptr<SelectionResultSnapController> controller;
    Rect selection;
    Rect visibleScreen;
    bool saving = false;
};

// The selection's right edge, 100 + 300 = 400, plus the gap.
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
    // 18 off is still held because the panel was caught at 6 off; the step to 50 off lets it go.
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
    EXPECT_EQ(panel->x(), kSnappedX + 6);
    // With no selection to snap to, the controller does not keep the drag either, and the panel
    // stays where the pointer put it.
    EXPECT_FALSE(controller->isDragging());
}

// Resting on a toolbar button shows its tooltip, which closes when it goes; a dialog closes when
// it is done. Neither is the panel: it still snaps afterwards.
TEST_F(SelectionResultSnapControllerTest, ATooltipOrADialogClosingLeavesItSnapping)
{
    QWidget button;
    button.setGeometry(100, 310, 40, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, TestSupport::kPatientWaitMs));
    // Qt's tooltip label is a private class, so it is looked up by its class name.
    const auto tooltipShown = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(),
            [](const QWidget* window) { return window->inherits("QTipLabel") && window->isVisible(); });
    };
    QToolTip::showText(QPoint(110, 320), QStringLiteral("保存"), &button);
    ASSERT_TRUE(QTest::qWaitFor(tooltipShown, TestSupport::kPatientWaitMs));
    QToolTip::hideText();
    // The label goes after a short delay, not within hideText().
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tooltipShown(); }, TestSupport::kPatientWaitMs));
    {
        // The block also destroys the dialog before the checks, so neither its closing nor its
        // destruction may end the snapping.
        QDialog dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kPatientWaitMs));
        dialog.reject();
    }
    EXPECT_FALSE(controller->isInvalidated());
    dragTo(600, 100);
    dragTo(kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX);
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
    // The same two steps snap in the first test, so the panel's earlier close is what stops them
    // here.
    EXPECT_EQ(panel->x(), kSnappedX + 6);
}

TEST_F(SelectionResultSnapControllerTest, ClosingAnUnrelatedWindowKeepsTheSnapping)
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
    // The controller must tell its own panel's closing from that of other top-level windows.
    EXPECT_EQ(controller->result(), panel.get());
    dragTo(600, 100);
    dragTo(kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX);
}
