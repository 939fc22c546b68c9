/*
 * Checks a frameless floating panel whose size is set by fitting it to its content and by nothing
 * else. The tests cover its window flags, which sizes a fit accepts, which edges stay put, and how
 * closing and dragging behave. Tests of exposure, keys or dragging show the panel first and wait
 * until it is exposed, while the purely geometric ones work on a hidden panel. Cancelling is
 * observed through a subclass that counts the calls.
 */
#include <cmath>
#include <limits>

#include <QDialog>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/ContentSizedPanel.h"

namespace {

// Counts cancels instead of acting on them, so a test can tell how often a key or a close command
// got through while the panel stays open.
class TestPanel : public ContentSizedPanel {
public:
    explicit TestPanel(const QSizeF& size = QSizeF(300, 200))
        : ContentSizedPanel(QStringLiteral("Panel"), size)
    { }
    int cancels = 0;

protected:
    void cancelOperation() override { ++cancels; }
};

TEST(ContentSizedPanelTest, IsAFloatingNonActivatingTranslucentPanel)
{
    TestPanel panel;
    EXPECT_EQ(panel.windowTitle(), "Panel");
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Showing must not activate the panel, yet it can still take the focus when asked, which
    // typing into it needs.
    EXPECT_FALSE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel.testAttribute(Qt::WA_DeleteOnClose));
    // The offscreen platform composites.
    EXPECT_TRUE(panel.isTranslucent());
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.isMovable());
    EXPECT_EQ(panel.fittedFrameSize(), QSizeF(300, 200));
    EXPECT_EQ(panel.size(), QSize(300, 200));
}

TEST(ContentSizedPanelTest, FitIgnoresSizesThatAreNotFinitePositiveNumbers)
{
    TestPanel panel;
    panel.move(100, 100);
    const QRect before = panel.geometry();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, infinite and NaN sides are each tried, and one bad side is enough to reject
    // the whole size.
    const QSizeF invalid[] = {{0, 100}, {100, -1}, {inf, 100}, {100, std::nan("")}, {-inf, -inf}};
    for (const QSizeF& size : invalid) {
        panel.fit(size);
        EXPECT_EQ(panel.fittedFrameSize(), QSizeF(300, 200)) << size.width() << "x" << size.height();
        EXPECT_EQ(panel.geometry(), before);
    }

    // A panel built with an invalid size has no fitted size until its first fit.
    TestPanel unfitted(QSizeF(0, 0));
    EXPECT_EQ(unfitted.fittedFrameSize(), std::nullopt);
    // With no fitted size yet, the content size is taken as the first fit. Once a panel has one,
    // the same call changes nothing, as OnlyFitChangesTheSize shows.
    unfitted.setContentSize(QSizeF(120, 80));
    EXPECT_EQ(unfitted.size(), QSize(120, 80));
}

TEST(ContentSizedPanelTest, FitKeepsTheTopAndLeftEdges)
{
    TestPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, TestSupport::kPatientWaitMs));
    panel.move(150, 120);
    const QRect before = panel.geometry();

    panel.fit(QSizeF(300, 250));
    EXPECT_EQ(panel.geometry().topLeft(), before.topLeft());
    // The height grows from 200 to 250 with the top fixed, so all 50 extra points go below.
    EXPECT_EQ(panel.geometry().bottom(), before.bottom() + 50);
    EXPECT_EQ(panel.fittedFrameSize(), QSizeF(300, 250));

    panel.fit(QSizeF(180.4, 90));
    // The window takes whole points, rounded up so that the content is not cut off: 180.4 becomes
    // 181. The fitted size keeps the fraction.
    EXPECT_EQ(panel.geometry(), QRect(before.topLeft(), QSize(181, 90)));
    EXPECT_EQ(panel.fittedFrameSize(), QSizeF(180.4, 90));
}

TEST(ContentSizedPanelTest, OnlyFitChangesTheSize)
{
    TestPanel panel;
    panel.move(40, 60);
    panel.setContentSize(QSizeF(500, 500));
    EXPECT_EQ(panel.size(), QSize(300, 200));
    panel.resize(10, 10);
    EXPECT_EQ(panel.size(), QSize(300, 200));
    // Moving with a frame of another size moves the panel and keeps its size.
    panel.setGeometry(QRect(70, 90, 640, 480));
    // The position of the requested frame is used and its 640 by 480 size is dropped.
    EXPECT_EQ(panel.geometry(), QRect(70, 90, 300, 200));
    // Equal limits make the size fixed for the window system as well.
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize());
}

TEST(ContentSizedPanelTest, CtrlWAndEscapeCancelUnlessASheetIsAttached)
{
    TestPanel panel;
    // The keys go to a focused child, not to the panel itself, so this also proves that they work
    // from within the content.
    auto* label = new QLabel(QStringLiteral("content"), &panel);
    label->setFocusPolicy(Qt::StrongFocus);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, TestSupport::kPatientWaitMs));
    label->setFocus();

    QTest::keyClick(label, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(panel.cancels, 1);
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_EQ(panel.cancels, 2);
    EXPECT_TRUE(panel.isCloseCommandEnabled());

    // A visible window-modal child dialog counts as an attached sheet. It blocks both the shortcut
    // and a direct performClose, so the count stays at 2.
    QDialog sheet(&panel);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_FALSE(panel.isCloseCommandEnabled());
    QTest::keyClick(label, Qt::Key_W, Qt::ControlModifier);
    panel.performClose();
    EXPECT_EQ(panel.cancels, 2);
    // The panel stays open either way: what a cancel does is the subclass's business.
    EXPECT_TRUE(panel.isVisible());
}

TEST(ContentSizedPanelTest, DraggingTheBackgroundMovesAMovablePanel)
{
    TestPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, TestSupport::kPatientWaitMs));
    panel.move(200, 200);
    const QPoint start = panel.pos();
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&panel, QPoint(30, 40));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(30, 40));
    // The pointer goes from (10, 10) to (30, 40), a shift of (20, 30). The release point is local
    // to the panel, which has already moved, so the release must not add a second shift.
    EXPECT_EQ(panel.pos(), start + QPoint(20, 30));

    panel.setMovable(false);
    const QPoint fixed = panel.pos();
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&panel, QPoint(60, 60));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(panel.pos(), fixed);
}

}  // namespace
