/*
 * Checks a rounded, dark backdrop view and the content surface lying on it. Its geometry is tested
 * through the mask and rim paths, its look by painting it into an image and reading single pixels,
 * and its dragging with simulated mouse events. The view follows size changes of its parent, and
 * its surface in turn follows the view. Whether the window may be dragged is a setting of the
 * window, changed through WindowDrag.
 */
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/ConversationMaterialView.h"
#include "widgets/WindowDrag.h"

namespace {

// Paints the view onto a transparent image. DrawChildren is passed without DrawWindowBackground,
// because a filled window background would hide the transparent corners the test looks for.
QImage renderView(QWidget& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(ConversationMaterialViewTest, TheMaskFollowsTheFirstAndEachNewPositiveSize)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kPatientWaitMs));
    auto* view = new ConversationMaterialView(&window);
    view->show();
    // The view starts empty, so there must be no mask or rim until the first real size arrives.
    EXPECT_EQ(view->size(), QSize(0, 0));
    EXPECT_TRUE(view->maskSize().isEmpty());
    EXPECT_TRUE(view->maskPath().isEmpty());
    EXPECT_TRUE(view->contentSurface()->rimPath().isEmpty());

    view->resize(200, 120);
    EXPECT_EQ(view->maskSize(), QSize(200, 120));
    EXPECT_EQ(view->maskPath().boundingRect(), QRectF(0, 0, 200, 120));
    EXPECT_EQ(view->contentSurface()->geometry(), QRect(0, 0, 200, 120));
    // The rim lies 0.25 inside each edge, which takes 0.5 off both sides: 200 by 120 becomes 199.5
    // by 119.5.
    EXPECT_EQ(view->contentSurface()->rimPath().boundingRect(), QRectF(0.25, 0.25, 199.5, 119.5));

    // It grows and shrinks with its parent.
    window.resize(340, 180);
    // The view takes on the change of its parent, not the parent's size: 300 to 340 adds 40 to the
    // width of 200, and 200 to 180 takes 20 from the height of 120.
    EXPECT_EQ(view->size(), QSize(240, 100));
    EXPECT_EQ(view->maskSize(), QSize(240, 100));

    // An empty size keeps the last mask; the surface still covers the view.
    view->resize(0, 50);
    // A width of 0 makes the size empty, so the mask stays at 240 by 100 while the rim is cleared.
    // The next positive size updates the mask again.
    EXPECT_EQ(view->maskSize(), QSize(240, 100));
    EXPECT_EQ(view->contentSurface()->geometry(), QRect(0, 0, 0, 50));
    EXPECT_TRUE(view->contentSurface()->rimPath().isEmpty());
    view->resize(80, 40);
    EXPECT_EQ(view->maskSize(), QSize(80, 40));
}

TEST(ConversationMaterialViewTest, PaintsARoundedDarkBackdropThatIsOpaqueOnlyWithoutTranslucency)
{
    struct Case {
        bool translucentWindow;
        bool opaqueCentre;
    };
    // Without a translucent window nothing can show through, so the centre must be fully opaque.
    // With one it stays slightly see-through, with an alpha between 200 and 255. The corner is
    // clear in both cases.
    for (const Case c : {Case {true, false}, Case {false, true}}) {
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground, c.translucentWindow);
        auto* view = new ConversationMaterialView(&window);
        view->resize(120, 80);
        const QImage image = renderView(*view);
        const QColor centre = image.pixelColor(60, 40);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corner, translucent=" << c.translucentWindow;
        EXPECT_LT(centre.lightness(), 60);
        if (c.opaqueCentre) {
            EXPECT_EQ(centre.alpha(), 255);
        } else {
            EXPECT_GT(centre.alpha(), 200);
            EXPECT_LT(centre.alpha(), 255);
        }
    }
}

TEST(ConversationMaterialViewTest, DraggingTheSurfaceMovesAMovableWindowButNotThroughControls)
{
    QWidget window;
    window.resize(200, 150);
    auto* view = new ConversationMaterialView(&window);
    view->resize(200, 150);
    auto* button = new QPushButton(QStringLiteral("OK"), view->contentSurface());
    // Placed away from the points where the drags begin, so that those presses land on the bare
    // surface.
    button->setGeometry(150, 110, 40, 30);
    QSignalSpy clicks(button, &QPushButton::clicked);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kPatientWaitMs));
    window.move(100, 100);

    QWidget* surface = view->contentSurface();
    const QPoint start = window.pos();
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(surface, QPoint(45, 35));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(45, 35));
    // From (20, 20) to (45, 35) is a shift of (25, 15), and the whole window moves by it, not just
    // the view.
    EXPECT_EQ(window.pos(), start + QPoint(25, 15));

    // A control on the surface takes its own clicks.
    const QPoint before = window.pos();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(window.pos(), before);

    // The same gesture now leaves the window where it was.
    WindowDrag::setMovable(&window, false);
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(surface, QPoint(80, 80));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(80, 80));
    EXPECT_EQ(window.pos(), before);
}

}  // namespace
