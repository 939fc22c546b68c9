/*
 * Checks how a PairedWindowSnapController holds a dragged pin or panel against its partner, and
 * what ends a drag or the whole pairing. The fixture shows both windows and then builds the
 * controller on them, with a pointer state whose left button is simulated by a flag. dragTo sends
 * each step through the shared WindowDragNotifier, and the tests compare where the window ends up
 * with where the pointer alone would have put it. A plain move() does not take that path, so tests
 * use it to place windows without snapping.
 */
#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture-core/WindowSnapGeometry.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "widgets/window-snap/WindowDragNotifier.h"

using CaptureCore::WindowSnapGeometry;

namespace {

// A pin at (100, 100) 300 × 200 and a 200 × 100 panel, in Qt coordinates on the 1000 × 800 screen.
// The program's own drag moves the panel with the pointer held at (10, 10) inside it.
class PairedWindowSnapControllerTest : public ::testing::Test {
public:
    // Both windows must be exposed before the controller is built, since a hidden partner stops
    // the snapping. They are frameless, so their positions are not shifted by a title bar or
    // borders.
    void SetUp() override
    {
        pin = std::make_unique<QWidget>();
        pin->setWindowFlag(Qt::FramelessWindowHint);
        pin->setGeometry(100, 100, 300, 200);
        pin->show();
        panel = std::make_unique<QWidget>();
        panel->setWindowFlag(Qt::FramelessWindowHint);
        panel->setGeometry(700, 500, 200, 100);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get(), TestSupport::kPatientWaitMs));
        controller = makeController(pin.get(), panel.get());
    }

    // The callback reads buttonDown at each call, so a test can change it after the controller is
    // built. The rest of the pointer state is the real one; the button is overridden because
    // nobody holds a mouse button while the tests run.
    std::unique_ptr<PairedWindowSnapController> makeController(QWidget* source, QWidget* result)
    {
        return std::make_unique<PairedWindowSnapController>(source, result, [this] {
            WindowSnapObserver::PointerState state = WindowSnapObserver::currentPointerState();
            state.isLeftButtonDown = buttonDown;
            return state;
        });
    }

    // One step of the user's drag of `window` to the top-left `x`, `y`.
    void dragTo(QWidget* window, int x, int y)
    {
        // The pointer goes with the wanted position, not with the place where snapping holds the
        // window: a step to (600, 103) puts it at (610, 113).
        WindowDragNotifier::shared().moveByDrag(window, QPoint(x, y), QPoint(x + 10, y + 10));
    }

    std::unique_ptr<QWidget> pin;
    std::unique_ptr<QWidget> panel;
    // Declared after the windows, so it is destroyed before them.
    std::unique_ptr<PairedWindowSnapController> controller;
    bool buttonDown = true;
};

// The panel's x when it is snapped to the right of the pin: the pin's right edge, 100 + 300 = 400,
// plus the gap.
const int kSnappedX = 400 + int(WindowSnapGeometry::gap);

// Qt's tooltip label is a private class, so it is found by its class name among the top-level
// windows. Visibility is tested too, because a hidden label may still exist.
bool tooltipShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
        [](const QWidget* window) { return window->inherits("QTipLabel") && window->isVisible(); });
}

}  // namespace

TEST_F(PairedWindowSnapControllerTest, TheDraggedPanelAttachesFollowsAndReleases)
{
    struct Step {
        const char* name;
        int x;  // where the pointer alone puts the panel
        int expectedX;
    };
    // The order matters, since each step starts from the state the one before it left. At 20 off
    // the panel stays only because it was caught at 7 off; letting go takes a longer way than
    // catching.
    const Step steps[] = {
        {"far away", 600, 600},
        {"within the acquisition distance", kSnappedX + 7, kSnappedX},
        {"within the release distance", kSnappedX + 20, kSnappedX},
        {"beyond it: back under the pointer", kSnappedX + 40, kSnappedX + 40},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        dragTo(panel.get(), step.x, 103);
        EXPECT_EQ(panel->x(), step.expectedX);
    }
    // Flush with the pin's top while attached.
    dragTo(panel.get(), kSnappedX + 5, 103);
    // The step asks for a place 5 to the right of the snapped one and 3 below the pin's top. Both
    // differences are corrected, so y goes from 103 to 100.
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(kSnappedX, 100));
    EXPECT_EQ(controller->draggedWindow(), panel.get());
}

TEST_F(PairedWindowSnapControllerTest, EitherWindowMayBeDragged)
{
    panel->move(kSnappedX, 100);
    // The pin dragged towards the panel's left side snaps to it.
    dragTo(pin.get(), 105, 100);
    // The gap cancels out: 400 + gap - gap - 300 = 100. The pin, dragged to 105, is pulled back by
    // 5.
    EXPECT_EQ(pin->x(), kSnappedX - int(WindowSnapGeometry::gap) - 300);
}

TEST_F(PairedWindowSnapControllerTest, OnlyTheUsersDragSnaps)
{
    // A programmatic move is never corrected.
    panel->move(kSnappedX + 5, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 5);

    // A drag with the button already up ends without moving anything.
    buttonDown = false;
    // 6 off is near enough to snap with the button down, as 7 is in the first test, so only the
    // button makes the difference here.
    dragTo(panel.get(), kSnappedX + 6, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 6);
    EXPECT_EQ(controller->draggedWindow(), nullptr);
}

TEST_F(PairedWindowSnapControllerTest, AResizeDuringTheDragRestartsIt)
{
    dragTo(panel.get(), kSnappedX + 5, 100);
    ASSERT_EQ(panel->x(), kSnappedX);
    // The panel grows with streamed text: fresh anchors from here.
    panel->resize(200, 160);
    // 60 off is beyond the 40 that already frees the panel in the first test, so it has to be
    // under the pointer, with the drag still followed.
    dragTo(panel.get(), kSnappedX + 60, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 60);
    EXPECT_EQ(controller->draggedWindow(), panel.get());
}

TEST_F(PairedWindowSnapControllerTest, ClosingEitherWindowEndsThePairing)
{
    for (const bool closePin : {true, false}) {
        SCOPED_TRACE(closePin ? "the pin closes" : "the panel closes");
        // An ended pairing stays ended, so each round needs new windows and a new controller, on
        // top of those made before the test began.
        SetUp();
        // Paired and snapping until then.
        dragTo(panel.get(), 600, 103);
        dragTo(panel.get(), kSnappedX + 5, 103);
        ASSERT_EQ(panel->x(), kSnappedX);
        (closePin ? pin : panel)->close();
        EXPECT_TRUE(controller->isInvalidated());
        EXPECT_EQ(controller->source(), nullptr);
        EXPECT_EQ(controller->result(), nullptr);
        // Both windows are visible again, so the missing snap below comes from the ended pairing
        // and not from a hidden partner.
        pin->show();
        panel->show();
        dragTo(panel.get(), 600, 103);
        dragTo(panel.get(), kSnappedX + 5, 103);
        EXPECT_EQ(panel->x(), kSnappedX + 5);
    }
}

TEST_F(PairedWindowSnapControllerTest, ClosingAnUnrelatedWindowKeepsThePairing)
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
    EXPECT_EQ(controller->source(), pin.get());
    EXPECT_EQ(controller->result(), panel.get());
    dragTo(panel.get(), 600, 103);
    dragTo(panel.get(), kSnappedX + 5, 103);
    EXPECT_EQ(panel->x(), kSnappedX);
}

// Other windows come and go while a pin and its panel are paired: a tooltip shown and hidden, a
// dialog done with, a cancelled Save dialog. None of that ends the pairing: the panel still snaps.
TEST_F(PairedWindowSnapControllerTest, OtherWindowsClosingLeaveThePairingAlone)
{
    struct Case {
        const char* what;
        // A failed ASSERT inside one of these functions leaves that function only; the checks in
        // the loop still run.
        std::function<void(QWidget* owner)> happen;
    };
    const Case cases[] = {
        {"a tooltip shown and hidden",
            [](QWidget* owner) {
                QToolTip::showText(QPoint(150, 150), QStringLiteral("复制"), owner);
                ASSERT_TRUE(QTest::qWaitFor(tooltipShown, TestSupport::kPatientWaitMs));
                QToolTip::hideText();
                // hideText() hides the label after a short delay, so the test waits until it is
                // gone.
                ASSERT_TRUE(QTest::qWaitFor([] { return !tooltipShown(); }, TestSupport::kPatientWaitMs));
            }},
        {"a dialog rejected",
            [](QWidget*) {
                QDialog dialog;
                // Shown with show() because exec() would block until somebody answered the dialog.
                dialog.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kPatientWaitMs));
                dialog.reject();
            }},
        {"a message box accepted",
            [](QWidget*) {
                QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok);
                box.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, TestSupport::kPatientWaitMs));
                box.accept();
            }},
        {"a Save dialog cancelled",
            [](QWidget* owner) {
                QFileDialog dialog(owner);
                // Qt's own dialog is a widget of this program, so its window events pass through
                // the application as those of the other cases do.
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                dialog.setAcceptMode(QFileDialog::AcceptSave);
                dialog.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kPatientWaitMs));
                dialog.reject();
            }},
        {"another window closed",
            [](QWidget*) {
                QWidget other;
                other.show();
                other.close();
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left the panel snapped. Moving it away makes the final position proof of
        // a new snap.
        panel->move(700, 500);
        controller = makeController(pin.get(), panel.get());
        c.happen(pin.get());
        EXPECT_FALSE(controller->isInvalidated());
        dragTo(panel.get(), kSnappedX + 5, 103);
        EXPECT_EQ(panel->x(), kSnappedX);
    }
}

// A left press or release anywhere in the program ends the drag being followed.
TEST_F(PairedWindowSnapControllerTest, ALeftPressAnywhereEndsTheDrag)
{
    QWidget elsewhere;
    elsewhere.setGeometry(20, 600, 50, 50);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere, TestSupport::kPatientWaitMs));
    // The drag is started again in each round, and buttonDown stays true throughout. What ends it
    // is therefore the mouse event on the other window, not the pointer state.
    for (const auto& [what, press] : {std::pair {"press", true}, std::pair {"release", false}}) {
        SCOPED_TRACE(what);
        dragTo(panel.get(), kSnappedX + 5, 103);
        // Without a drag being followed here, the null check after the click would prove nothing.
        ASSERT_EQ(controller->draggedWindow(), panel.get());
        if (press)
            QTest::mousePress(&elsewhere, Qt::LeftButton);
        else
            QTest::mouseRelease(&elsewhere, Qt::LeftButton);
        EXPECT_EQ(controller->draggedWindow(), nullptr);
    }
    // Another button does not.
    dragTo(panel.get(), kSnappedX + 5, 103);
    QTest::mousePress(&elsewhere, Qt::RightButton);
    EXPECT_EQ(controller->draggedWindow(), panel.get());
    QTest::mouseRelease(&elsewhere, Qt::RightButton);
}

TEST_F(PairedWindowSnapControllerTest, AWindowIsNotPairedWithItself)
{
    // The controller refuses the pair on construction, so it is invalidated before any drag.
    const auto self = makeController(pin.get(), pin.get());
    EXPECT_TRUE(self->isInvalidated());
    EXPECT_EQ(self->source(), nullptr);
}

TEST_F(PairedWindowSnapControllerTest, AnUnavailablePartnerStopsTheSnapping)
{
    // Hidden, not closed: the same step snaps in the resize test, where the pin is visible.
    pin->hide();
    dragTo(panel.get(), kSnappedX + 5, 100);
    EXPECT_EQ(panel->x(), kSnappedX + 5);
    EXPECT_EQ(controller->draggedWindow(), nullptr);
}
