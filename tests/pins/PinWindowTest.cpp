/*
 * Drives a real pin window through synthetic keys, wheel, pinch and mouse events, then reads back
 * its frame, visibility, clipboard, menu and save dialog. The fixture shows a fresh pin before
 * each test and counts its close callbacks, and the event helpers look up the pin's view on each
 * call, so they follow a replaced pin. Zoom tests compare the model frame with sizes worked out by
 * hand. Save tests set the remembered folder before Ctrl+S, accept or abandon the dialog, and wait
 * on the event loop, because the file is written on a worker.
 */
#include <cmath>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pins/PinPracticeInteractionObserver.h"
#include "pins/PinView.h"
#include "pins/PinWindow.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"

using CaptureCore::Rect;

namespace {

// Only the top row is red, so a single pixel of row 0 tells whether a copy kept both the content
// and its orientation.
QImage patternImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 120, 200));
    for (int x = 0; x < width; ++x)
        image.setPixelColor(x, 0, QColor(250, 10, 10));
    return image;
}

// Refuses each close request and records what the pin reported, so a test can tell a refused close
// from one that was never asked for.
class RefusingCoach : public PinPracticeInteractionObserver {
public:
    void pinDidBeginDrag(PinWindow*, const Rect& frame) override { dragFrames.append(frame); }
    bool pinShouldClose(PinWindow*) override
    {
        ++closeRequests;
        return false;
    }
    void pinDidEndDrag(PinWindow*, const Rect&) override { }

    QList<Rect> dragFrames;
    int closeRequests = 0;
};

class PinWindowTest : public ::testing::Test {
public:
    // A pin of a 300 × 200 point selection at (100, 100), y up, shown on screen.
    void SetUp() override
    {
        // Reset here as well as at the declaration, because a test may call SetUp again to get a
        // fresh pin and must then count from zero.
        closes = 0;
        // 600 × 400 pixels for 300 × 200 points, two pixels to the point, so a result at picture
        // size cannot be mistaken for one at window size.
        pin = std::make_unique<PinWindow>(patternImage(600, 400), Rect(100, 100, 300, 200));
        pin->onClose = [this] { ++closes; };
        pin->orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
    }

    // The key goes to the view inside the window, found afresh because SetUp can replace the pin.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(pin->findChild<PinView*>(), Qt::Key(key), modifiers);
    }

    void wheel(int angleDelta)
    {
        PinView* view = pin->findChild<PinView*>();
        const QPointF local(view->width() / 2.0, view->height() / 2.0);
        // The pixel delta is left empty, so the angle delta alone carries the scroll: 120 is one
        // notch.
        QWheelEvent event(local, view->mapToGlobal(local), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &event);
    }

    // Press, release, the double click, release: what the window system sends.
    void doubleClick()
    {
        // The final release is sent after the double click may have closed the pin. The view is
        // still there because the fixture owns the window and closing does not destroy it.
        PinView* view = pin->findChild<PinView*>();
        const QPointF local(30, 30);
        const QPointF global = view->mapToGlobal(local);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                 QEvent::MouseButtonRelease}) {
            // A release still names the left button as its cause, but no button is held any more,
            // so the held state has to differ from the press.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(
                type, local, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        }
    }

    std::unique_ptr<PinWindow> pin;
    int closes = 0;
};

// Expected texts take the same lookup as the window's own, so the comparisons do not depend on the
// language in force.
QString L(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

// The default tolerance of one point leaves room for rounding in scaled frames. Passing 0 demands
// exact equality.
void expectFrame(const Rect& actual, const Rect& expected, double tolerance = 1)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(actual.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

}  // namespace

TEST_F(PinWindowTest, StandsWhereTheSelectionWasAsAFloatingWindow)
{
    // A selection that fits the screen must be taken over unchanged, hence no tolerance.
    expectFrame(pin->modelFrame(), Rect(100, 100, 300, 200), 0);
    EXPECT_EQ(pin->originalSize().width, 300);
    EXPECT_EQ(pin->originalSize().height, 200);
    EXPECT_EQ(WindowLevel::level(pin.get()), WindowLevel::kFloating);
    EXPECT_TRUE(pin->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(pin->windowTitle(), L("固定截图"));
    EXPECT_FALSE(pin->isToolbarEnabled());
}

TEST_F(PinWindowTest, ASelectionLargerThanTheScreenIsScaledDownButKeepsItsOriginalSize)
{
    PinWindow large(patternImage(1400, 400), Rect(-200, 100, 1400, 400));
    // The width is fitted to 984 points, the 1000 point screen less 8 on either side. The scale is
    // about 0.703, which makes the height about 281. The vertical centre stays at 100 + 400 / 2 =
    // 300, so the lower edge lies near 159.4.
    const double scale = 984.0 / 1400;
    expectFrame(large.modelFrame(), Rect(8, 300 - 200 * scale, 984, 400 * scale));
    EXPECT_EQ(large.originalSize().width, 1400);

    // Halving first makes the restore do real work. It must return to the fitted 984 points, not
    // to the 1400 that originalSize still reports.
    large.zoom(0.5);
    large.restoreOriginalSize();
    expectFrame(large.modelFrame(), Rect(8, 300 - 200 * scale, 984, 400 * scale));
}

TEST_F(PinWindowTest, ZoomsAboutItsCentreWithTheWheelAndThePinch)
{
    // A wheel notch scrolls three lines.
    wheel(120);
    // About 1.0457, so 300 × 200 grows to about 313.7 × 209.1. The centre (250, 200) stays put,
    // which moves the corner to about (93.2, 95.4).
    const double notch = std::pow(1.015, 3);
    expectFrame(pin->modelFrame(), Rect(250 - 150 * notch, 200 - 100 * notch, 300 * notch, 200 * notch));

    // Zooms build on the current size, so each step starts again from the original frame. This
    // also tests Ctrl+0 itself.
    key(Qt::Key_0, Qt::ControlModifier);
    expectFrame(pin->modelFrame(), Rect(100, 100, 300, 200));

    // One event zooms at most by 1.015^10.
    wheel(120 * 50);
    // Fifty notches would be 150 lines, but the factor stops at about 1.16, giving about 348 ×
    // 232.
    const double most = std::pow(1.015, 10);
    expectFrame(pin->modelFrame(), Rect(250 - 150 * most, 200 - 100 * most, 300 * most, 200 * most));

    key(Qt::Key_0, Qt::ControlModifier);
    PinView* view = pin->findChild<PinView*>();
    // A pinch of -0.7 taken as 1 - 0.7 would leave 90 × 60, still above the smallest size. The
    // expected 150 × 100 shows that one pinch event shrinks the pin to no less than half. The
    // fingers are at (10, 10), yet the centre of the pin stays at (250, 200).
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
        QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), -0.7, QPointF(), 1);
    QApplication::sendEvent(view, &pinch);
    expectFrame(pin->modelFrame(), Rect(175, 150, 150, 100));
}

TEST_F(PinWindowTest, NeitherSideGoesBelowFortyPointsNorBeyondTheScreen)
{
    // Far more events than needed: at a factor of 1.015^10 each, about eleven take the height from
    // 200 to 40. The rest push against the limit, which must hold. The height is the side to
    // check, being the shorter one.
    for (int i = 0; i < 60; ++i)
        wheel(-120 * 10);
    EXPECT_GE(pin->modelFrame().height(), 40);
    EXPECT_NEAR(pin->modelFrame().height(), 40, 1);
    for (int i = 0; i < 80; ++i)
        wheel(120 * 10);
    // The limits are the 1000 × 800 screen less 8 points on each side. With the 3:2 shape the
    // width reaches 984 first, at a height of 656. The extra point in each check allows for
    // rounding.
    const Rect grown = pin->modelFrame();
    EXPECT_LE(grown.width(), 984 + 1);
    EXPECT_LE(grown.height(), 784 + 1);
    EXPECT_GE(grown.minX(), 8 - 1);
    EXPECT_GE(grown.minY(), 8 - 1);
}

TEST_F(PinWindowTest, CloseKeysAndTheDoubleClickCloseOnce)
{
    // Each way of closing is a function on the fixture, so that it acts on the pin that SetUp has
    // just made for that case.
    struct Case {
        const char* name;
        std::function<void(PinWindowTest&)> close;
    } const cases[] = {
        {"Esc", [](PinWindowTest& t) { t.key(Qt::Key_Escape); }},
        {"Esc with modifiers",
            [](PinWindowTest& t) { t.key(Qt::Key_Escape, Qt::ShiftModifier | Qt::ControlModifier); }},
        {"Ctrl+W", [](PinWindowTest& t) { t.key(Qt::Key_W, Qt::ControlModifier); }},
        {"double click", [](PinWindowTest& t) { t.doubleClick(); }},
        {"context menu's close", [](PinWindowTest& t) { t.pin->closePin(); }},
    };
    for (const Case& c : cases) {
        // The previous case closed its pin, so each one needs a new window and a zeroed counter.
        SetUp();
        c.close(*this);
        EXPECT_FALSE(pin->isVisible()) << c.name;
        EXPECT_EQ(closes, 1) << c.name;
        // Closing a window that is already closed must not report a second time, or the owner
        // would handle the same pin twice.
        pin->close();
        EXPECT_EQ(closes, 1) << c.name << ": closing again";
    }
}

TEST_F(PinWindowTest, ARefusingCoachKeepsThePinOpenOnADoubleClick)
{
    RefusingCoach coach;
    pin->practiceInteractionObserver = &coach;
    doubleClick();
    EXPECT_TRUE(pin->isVisible());
    // One request shows that the pin did ask. Without this check, a double click that was simply
    // ignored would pass too.
    EXPECT_EQ(coach.closeRequests, 1);
    EXPECT_EQ(closes, 0);
    // The press before the double click began a drag; the double click did not.
    EXPECT_EQ(coach.dragFrames.size(), 1);
}

TEST_F(PinWindowTest, DraggingTheInsideMovesThePin)
{
    PinView* view = pin->findChild<PinView*>();
    const QPoint start = pin->geometry().topLeft();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
    // A move names no button of its own and carries the held one separately; without that it would
    // not be a drag. From (20, 20) to (60, 50) is 40 across and 30 down, the offset expected
    // below.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), view->mapToGlobal(QPointF(60, 50)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_EQ(pin->geometry().topLeft(), start + QPoint(40, 30));
}

TEST_F(PinWindowTest, TheContextMenuOffersCopySaveToolbarAndClose)
{
    // The caller owns the returned menu, so it is held in a smart pointer.
    std::unique_ptr<QMenu> menu(pin->makeContextMenu());
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList {L("复制图片"), L("保存图片…"), "-", L("工具栏"), "-", L("关闭")}));
    // Separators count as actions: copy is 0, save 1, a separator 2 and the toolbar entry 3. A new
    // entry above it would shift this index.
    QAction* toolbar = menu->actions().at(3);
    EXPECT_TRUE(toolbar->isCheckable());
    EXPECT_FALSE(toolbar->isChecked());

    toolbar->trigger();
    EXPECT_TRUE(pin->isToolbarEnabled());
    // A second menu is built because the tick must come from the pin's state, not from the action
    // that was just toggled.
    std::unique_ptr<QMenu> again(pin->makeContextMenu());
    EXPECT_TRUE(again->actions().at(3)->isChecked());
}

TEST_F(PinWindowTest, CtrlCPutsTheImageOnTheClipboard)
{
    // Cleared first, so an image left by an earlier copy cannot satisfy the checks.
    QGuiApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasFormat("image/png"));
    const QImage copied = QImage::fromData(data->data("image/png"), "PNG");
    // The clipboard gets the full 600 × 400 picture, not the 300 × 200 points shown. PNG is
    // lossless, so the red of the top row can be compared exactly.
    EXPECT_EQ(copied.size(), QSize(600, 400));
    EXPECT_EQ(copied.pixelColor(5, 0), QColor(250, 10, 10));
}

TEST_F(PinWindowTest, SavingWritesAPngAndRemembersItsFolder)
{
    QTemporaryDir folder;
    UserDefaults& defaults = ImageSaveLocation::shared().defaults();
    // Has to be set before Ctrl+S, since the dialog takes its starting folder from it.
    defaults.setString(ImageSaveLocation::kLastDirectoryKey, folder.path());

    key(Qt::Key_S, Qt::ControlModifier);
    QFileDialog* panel = pin->savePanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(pin->isPresentingSheet());
    EXPECT_FALSE(pin->isCloseCommandEnabled());
    EXPECT_EQ(panel->windowTitle(), L("保存图片"));
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());

    // A second Ctrl+S brings the open dialog forward instead of opening another.
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(pin->savePanel(), panel);

    // A subfolder makes the folder to be remembered differ from the one set above, so the wait
    // below cannot succeed early.
    QDir(folder.path()).mkdir("inner");
    const QString target = folder.filePath("inner/pinned.png");
    panel->selectFile(target);
    // QFileDialog makes accept protected while QDialog has it public. The call is virtual, so the
    // file dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    EXPECT_FALSE(pin->savePanel());
    EXPECT_FALSE(pin->isPresentingSheet());
    // Written on a worker: the folder is remembered once the file is there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return defaults.string(ImageSaveLocation::kLastDirectoryKey) == folder.filePath("inner"); },
        TestSupport::kPatientWaitMs));
    const QImage saved(target, "PNG");
    EXPECT_EQ(saved.size(), QSize(600, 400));
    EXPECT_EQ(defaults.string(ImageSaveLocation::kLastDirectoryKey), folder.filePath("inner"));
}

TEST_F(PinWindowTest, ClosingThePinWhileSavingCancelsTheDialogAndWritesNothing)
{
    QTemporaryDir folder;
    UserDefaults& defaults = ImageSaveLocation::shared().defaults();
    defaults.setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    key(Qt::Key_S, Qt::ControlModifier);
    QPointer<QFileDialog> panel = pin->savePanel();
    ASSERT_TRUE(panel);
    panel->selectFile(folder.filePath("never.png"));

    pin->performClose();
    EXPECT_TRUE(pin->isVisible()) << "the close command waits for the dialog";

    // Unlike the close command, a direct close goes through while the dialog is open. The count of
    // one also shows that the refused command reported nothing.
    pin->close();
    EXPECT_EQ(closes, 1);
    // Carries out pending deleteLater calls now, so the checks below run after any such cleanup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(QFile::exists(folder.filePath("never.png")));
    EXPECT_EQ(defaults.string(ImageSaveLocation::kLastDirectoryKey), folder.path());
}

TEST_F(PinWindowTest, AFailedWriteShowsAnAlertAndKeepsTheRememberedFolder)
{
    QTemporaryDir folder;
    UserDefaults& defaults = ImageSaveLocation::shared().defaults();
    defaults.setString(ImageSaveLocation::kLastDirectoryKey, folder.path());
    key(Qt::Key_S, Qt::ControlModifier);
    QFileDialog* panel = pin->savePanel();
    ASSERT_TRUE(panel);
    // A folder that does not exist cannot take the file.
    panel->selectFile(folder.filePath("missing/pinned.png"));
    static_cast<QDialog*>(panel)->accept();
    // Accepting ends the save dialog, so a sheet seen now is the error. It arrives only after the
    // worker's attempt has failed, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pin->isPresentingSheet(); }, TestSupport::kPatientWaitMs))
        << "the error is shown on the pin";
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ(defaults.string(ImageSaveLocation::kLastDirectoryKey), folder.path());
}
