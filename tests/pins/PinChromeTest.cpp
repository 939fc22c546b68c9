// The pin's resize overlay and its toolbar, driven through the window system's events on the
// offscreen platform (one 1000 × 800 screen).
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/ActionButton.h"
#include "pins/PinResizeOverlay.h"
#include "pins/PinToolbar.h"
#include "pins/PinView.h"
#include "pins/PinWindow.h"
#include "platform/ScreenCoordinates.h"
#include "shell/LocalizedText.h"

using CaptureCore::Rect;

namespace {

QImage filledImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 160, 90));
    return image;
}

// A pin that offers no processing, as answer pins do.
class TextPin : public PinWindow {
public:
    using PinWindow::PinWindow;
    bool canProcessImage() const override { return false; }
};

class PinChromeTest : public ::testing::Test {
public:
    // A 300 × 200 pin whose top-left is at (100, 300) in Qt coordinates.
    void SetUp() override
    {
        pin = std::make_unique<PinWindow>(filledImage(300, 200), Rect(100, 300, 300, 200));
        pin->orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pin.get(), TestSupport::kPatientWaitMs));
        overlay = pin->resizeOverlay();
        ASSERT_NE(overlay, nullptr);
    }

    // A press at `from` (pin coordinates), a move of the pointer to `toGlobal`, a release: sent
    // to the widget the window would pick (the overlay on a handle, else the image), which then
    // holds the mouse.
    void drag(const QPoint& from, const QPoint& toGlobal)
    {
        QWidget* target = overlay->mask().contains(from) ? static_cast<QWidget*>(overlay) : pin->view();
        send(target, QEvent::MouseButtonPress, pin->mapToGlobal(from), Qt::LeftButton);
        send(target, QEvent::MouseMove, toGlobal, Qt::LeftButton);
        send(target, QEvent::MouseButtonRelease, toGlobal, Qt::NoButton);
    }

    static void send(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons)
    {
        const QPointF local = target->mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    std::unique_ptr<PinWindow> pin;
    PinResizeOverlay* overlay = nullptr;
};

QString L(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

}  // namespace

TEST_F(PinChromeTest, EdgesResizeFreelyAndCornersKeepTheAspectRatio)
{
    // The right edge dragged 100 to the right.
    drag(QPoint(295, 100), pin->mapToGlobal(QPoint(395, 100)));
    EXPECT_EQ(pin->geometry(), QRect(100, 300, 400, 200));

    // The top-left corner dragged 40 up and 10 left: the height would grow by a fifth, the width
    // by a fortieth; the height drives and the bottom-right corner stays.
    drag(QPoint(3, 3), pin->mapToGlobal(QPoint(-7, -37)));
    const QRect grown = pin->geometry();
    EXPECT_EQ(grown.bottomRight(), QRect(100, 300, 400, 200).bottomRight());
    EXPECT_NEAR(double(grown.width()) / grown.height(), 2.0, 0.02);
    EXPECT_NEAR(grown.height(), 240, 1);

    // A press in the middle moves the pin instead.
    const QRect before = pin->geometry();
    drag(QPoint(200, 120), pin->mapToGlobal(QPoint(230, 140)));
    EXPECT_EQ(pin->geometry(), before.translated(30, 20));
}

TEST_F(PinChromeTest, ResizingStopsAtTheScreenAndTheMinimum)
{
    drag(QPoint(295, 100), pin->mapToGlobal(QPoint(2000, 100)));
    EXPECT_EQ(pin->geometry().right() + 1, 1000 - 8);
    drag(QPoint(100, 195), pin->mapToGlobal(QPoint(100, -2000)));
    EXPECT_EQ(pin->height(), 40);
}

TEST_F(PinChromeTest, HandlesShowTheirResizeCursors)
{
    struct Case {
        QPoint point;  // in the overlay (y down)
        std::optional<PinResizeOverlay::Handle> handle;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {{2, 100}, PinResizeOverlay::Handle::left, Qt::SizeHorCursor},
        {{150, 2}, PinResizeOverlay::Handle::top, Qt::SizeVerCursor},
        {{2, 2}, PinResizeOverlay::Handle::topLeft, Qt::SizeFDiagCursor},
        {{297, 197}, PinResizeOverlay::Handle::bottomRight, Qt::SizeFDiagCursor},
        {{297, 2}, PinResizeOverlay::Handle::topRight, Qt::SizeBDiagCursor},
        {{150, 100}, std::nullopt, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        const CaptureCore::Point up {double(c.point.x()), overlay->height() - double(c.point.y())};
        EXPECT_EQ(overlay->handle(up), c.handle);
        if (c.handle)
            EXPECT_EQ(PinResizeOverlay::cursorShape(*c.handle), c.shape);
        // The input mask gives the middle to the image beneath.
        EXPECT_EQ(overlay->mask().contains(c.point), c.handle.has_value());
    }
}

TEST_F(PinChromeTest, TheCloseButtonShowsWhileHoveredOnPinsLargeEnough)
{
    EXPECT_FALSE(overlay->isCloseButtonVisible());
    overlay->setHovered(true);
    ASSERT_TRUE(overlay->isCloseButtonVisible());
    EXPECT_EQ(overlay->closeButton()->geometry(), QRect(266, 8, 26, 26));
    EXPECT_EQ(overlay->closeButton()->toolTip(), L("关闭贴图 · Esc"));
    // No handle under the button.
    EXPECT_FALSE(overlay->handle(CaptureCore::Point {290, 190}).has_value());
    overlay->setHovered(false);
    EXPECT_FALSE(overlay->isCloseButtonVisible());

    // 79 points wide: never.
    pin->setModelFrame(Rect(100, 300, 79, 200));
    overlay->setHovered(true);
    EXPECT_FALSE(overlay->isCloseButtonVisible());

    // A material overlay 50 high shows it; an image one does not.
    QWidget host;
    host.resize(200, 50);
    PinResizeOverlay material(PinOverlayStyle::material, &host);
    PinResizeOverlay image(PinOverlayStyle::image, &host);
    material.setHovered(true);
    image.setHovered(true);
    EXPECT_TRUE(material.isCloseButtonVisible());
    EXPECT_FALSE(image.isCloseButtonVisible());
    // The focus border of a window that is not key follows the hover.
    EXPECT_EQ(image.focusState(), PinFocusState::hovered);
    image.setHovered(false);
    EXPECT_EQ(image.focusState(), PinFocusState::idle);

    // Clicking the button closes the pin.
    pin->setModelFrame(Rect(100, 300, 300, 200));
    overlay->setHovered(true);
    int closes = 0;
    pin->onClose = [&closes] { ++closes; };
    QTest::mouseClick(overlay->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(PinChromeTest, ActivationAndHoverLeaveThePictureUndrawn)
{
    // Neither changes the picture: only the border and the close button are drawn again, never
    // the whole picture (a large pin's whole frame is tens of megabytes to draw and send).
    // The regions the picture is drawn again in.
    struct PaintLog : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                regions.append(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
        QList<QRegion> regions;
    } log;
    // Another window is key: the pin's border is idle.
    QWidget other;
    other.setGeometry(600, 600, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return overlay->focusState() == PinFocusState::idle; }, TestSupport::kPatientWaitMs));
    QTest::qWait(100);
    pin->view()->installEventFilter(&log);

    pin->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&log] { return !log.regions.isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(overlay->focusState(), PinFocusState::active);
    QRegion drawn;
    for (const QRegion& region : std::as_const(log.regions))
        drawn += region;
    EXPECT_TRUE(drawn.contains(QPoint(0, 0)));
    EXPECT_TRUE(drawn.contains(QPoint(299, 199)));
    EXPECT_FALSE(drawn.contains(QPoint(150, 100))) << "the middle of the picture stays as it is";

    // Activated again: the border stays, nothing is drawn.
    log.regions.clear();
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(pin.get(), &activation);
    // Long enough for a repaint asked for to come (the window's update timer is a frame).
    QTest::qWait(100);
    EXPECT_TRUE(log.regions.isEmpty());

    // Hovered: the close button shows over a corner; the picture stays as it is.
    overlay->setHovered(true);
    ASSERT_TRUE(overlay->isCloseButtonVisible());
    QTest::qWait(100);
    drawn = QRegion();
    for (const QRegion& region : std::as_const(log.regions))
        drawn += region;
    EXPECT_FALSE(drawn.contains(QPoint(150, 100)));
    overlay->setHovered(false);
    QTest::qWait(100);
    for (const QRegion& region : std::as_const(log.regions))
        drawn += region;
    EXPECT_FALSE(drawn.contains(QPoint(150, 100)));
}

TEST_F(PinChromeTest, TheToolbarHasTwoSizesAndItsButtons)
{
    pin->toggleToolbar();
    PinToolbar* toolbar = pin->pinToolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(toolbar->isVisible());
    EXPECT_EQ(toolbar->size(), QSize(204, 38));
    ASSERT_EQ(toolbar->buttons().size(), 6);
    EXPECT_EQ(toolbar->buttons().last()->geometry(), QRect(167, 5, 30, 28));
    const QStringList tips {
        L("复制 · Ctrl+C"), L("保存图片… · Ctrl+S"), L("提取文字"), L("翻译"), L("AI 解释"), L("收起工具栏")};
    for (int i = 0; i < tips.size(); ++i)
        EXPECT_EQ(toolbar->buttons().at(i)->toolTip(), tips.at(i));
    // It never takes the keyboard.
    EXPECT_TRUE(toolbar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(toolbar->testAttribute(Qt::WA_ShowWithoutActivating));

    TextPin answer(filledImage(300, 200), Rect(100, 300, 300, 200));
    answer.orderFront();
    answer.toggleToolbar();
    ASSERT_NE(answer.pinToolbar(), nullptr);
    EXPECT_EQ(answer.pinToolbar()->size(), QSize(108, 38));
    ASSERT_EQ(answer.pinToolbar()->buttons().size(), 3);
    EXPECT_EQ(answer.pinToolbar()->buttons().last()->geometry(), QRect(71, 5, 30, 28));
}

TEST_F(PinChromeTest, TheToolbarSitsUnderThePinOrAboveItNearTheBottom)
{
    pin->toggleToolbar();
    PinToolbar* toolbar = pin->pinToolbar();
    ASSERT_NE(toolbar, nullptr);
    // Centred under the pin, 6 points below it.
    EXPECT_EQ(toolbar->geometry(), QRect(250 - 102, 500 + 6, 204, 38));
    // It follows the pin.
    pin->move(200, 300);
    EXPECT_EQ(toolbar->geometry(), QRect(350 - 102, 500 + 6, 204, 38));
    // Near the bottom it goes above; at the left edge it is pushed inside the inset screen.
    pin->setGeometry(0, 560, 100, 200);
    EXPECT_EQ(toolbar->geometry(), QRect(8, 560 - 6 - 38, 204, 38));

    // The collapse button hides it; the menu's item brings it back.
    toolbar->buttons().last()->click();
    EXPECT_FALSE(pin->isToolbarEnabled());
    EXPECT_FALSE(toolbar->isVisible());
    pin->toggleToolbar();
    EXPECT_TRUE(toolbar->isVisible());
    // Hidden with the pin.
    pin->hide();
    EXPECT_FALSE(toolbar->isVisible());
}

TEST_F(PinChromeTest, CopyingFlashesTheCopyButtonForASecondAfterTheLatestCopy)
{
    pin->toggleToolbar();
    PinToolbar* toolbar = pin->pinToolbar();
    ASSERT_NE(toolbar, nullptr);
    // The toolbar's copy button puts the image on the clipboard.
    toolbar->copyButton()->click();
    ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
    EXPECT_TRUE(toolbar->showsCopiedFeedback());
    EXPECT_EQ(toolbar->copyButton()->accessibleName(), L("已复制"));
    QTest::qWait(600);
    // Ctrl+C on the pin flashes it as well, and the first restore finds a newer copy.
    QTest::keyClick(pin->view(), Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(600);
    EXPECT_TRUE(toolbar->showsCopiedFeedback());
    // The flash ends a second after the latest copy, however long encoding took.
    QTRY_VERIFY_WITH_TIMEOUT(!toolbar->showsCopiedFeedback(), 10000);
    EXPECT_EQ(toolbar->copyButton()->accessibleName(), L("复制 · Ctrl+C"));
    EXPECT_EQ(toolbar->copyButton()->toolTip(), L("复制 · Ctrl+C"));
}

TEST_F(PinChromeTest, ProcessingButtonsGoToThePin)
{
    QList<ProcessMode> modes;
    pin->onProcess = [&modes](ProcessMode mode) { modes.append(mode); };
    pin->toggleToolbar();
    PinToolbar* toolbar = pin->pinToolbar();
    ASSERT_NE(toolbar, nullptr);
    for (int i = 2; i <= 4; ++i)
        toolbar->buttons().at(i)->click();
    EXPECT_EQ(modes, (QList<ProcessMode> {ProcessMode::ocr, ProcessMode::translate, ProcessMode::explain}));
}

TEST_F(PinChromeTest, ClosingThePinTakesTheToolbarAway)
{
    pin->toggleToolbar();
    const QPointer<PinToolbar> toolbar = pin->pinToolbar();
    ASSERT_FALSE(toolbar.isNull());
    pin->close();
    EXPECT_FALSE(pin->isToolbarEnabled());
    EXPECT_TRUE(toolbar.isNull() || !toolbar->isVisible());
}

TEST_F(PinChromeTest, AProtectedAreaTakesNoClicksAndShowsNoResizeCursor)
{
    // An answer pin's text: the handles over it give way.
    overlay->setProtectedContentRect(Rect(0, 0, 300, 100));
    EXPECT_FALSE(overlay->handle(CaptureCore::Point {2, 50}).has_value());
    EXPECT_FALSE(overlay->mask().contains(QPoint(2, 150)));
    EXPECT_TRUE(overlay->handle(CaptureCore::Point {2, 150}).has_value());
    EXPECT_TRUE(overlay->mask().contains(QPoint(2, 50)));
    overlay->setProtectedContentRect(std::nullopt);
    EXPECT_TRUE(overlay->mask().contains(QPoint(2, 150)));
}

TEST_F(PinChromeTest, TheToolbarHidesWhileASheetIsOpen)
{
    pin->toggleToolbar();
    PinToolbar* toolbar = pin->pinToolbar();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_TRUE(toolbar->isVisible());
    pin->presentSavePanel();
    ASSERT_NE(pin->savePanel(), nullptr);
    EXPECT_FALSE(toolbar->isVisible());
    pin->savePanel()->reject();
    EXPECT_TRUE(toolbar->isVisible());
}
