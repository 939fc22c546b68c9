/*
 * Checks the sizing and docking arithmetic of an image preview, then the view and controller that
 * show it. The geometry tests feed tables of cases to pure functions and need no window, while the
 * view tests send wheel events and call the zoom directly. The last test takes one controller
 * through showing, following its card, being placed by the user, hiding and losing the card, so
 * each step starts from the state the one before left.
 */
#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/history/SourceImagePreviewGeometry.h"
#include "conversations/history/SourceImagePreviewView.h"

using namespace SourceImagePreviewGeometry;

namespace {

QByteArray png(QSize size, int dotsPerMeter = 0)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (dotsPerMeter > 0) {
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

}  // namespace

TEST(SourceImagePreviewGeometryTest, PointSizeComesFromTheStoredSizeTheResolutionOrTheScreen)
{
    struct Case {
        const char* name;
        std::optional<QSizeF> stored;
        std::optional<qreal> dpi;
        qreal screen;
        QSizeF expected;
    };
    // 401 : 300 is 0.25 % off the image's 4 : 3 and is taken as stored; 404 : 300 is 1 % off, so
    // 800 / 2 gives 400. 144 dpi gives 800 · 72 / 144 = 400, whereas 72 dpi counts as no
    // information: the screen scale of 2 makes it 400, not 800. A screen scale of 0 acts as 1.
    const Case cases[] = {
        {"stored, same aspect within 0.5 %", QSizeF(401, 300), std::nullopt, 2, QSizeF(401, 300)},
        {"stored, aspect off by 1 %", QSizeF(404, 300), std::nullopt, 2, QSizeF(400, 300)},
        {"144 dpi", std::nullopt, 144, 1, QSizeF(400, 300)},
        {"72 dpi uses the screen", std::nullopt, 72, 2, QSizeF(400, 300)},
        {"over 576 dpi uses the screen", std::nullopt, 600, 1, QSizeF(800, 600)},
        {"no usable scale", std::nullopt, std::nullopt, 0, QSizeF(800, 600)},
        {"a stored size of zero", QSizeF(0, 0), std::nullopt, 1, QSizeF(800, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imagePointSize(QSize(800, 600), c.stored, c.dpi, c.screen), c.expected) << c.name;
}

TEST(SourceImagePreviewGeometryTest, FitsShrinksInProportionAndNeverEnlarges)
{
    const QRectF screen(0, 0, 1016, 816);  // 1000 × 800 inside the margins
    struct Case {
        QSizeF size, expected;
    };
    // The smaller ratio wins, capped at 1: 2000 × 800 has 0.5 and 1, so both sides are halved. One
    // negative or infinite side turns the whole size into 1 × 1.
    const Case cases[] = {
        {{500, 400}, {500, 400}},
        {{2000, 800}, {1000, 400}},
        {{1000, 1600}, {500, 800}},
        {{-1, 5}, {1, 1}},
        {{qInf(), 5}, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fittedSize(c.size, screen), c.expected) << c.size.width() << "×" << c.size.height();
    EXPECT_DOUBLE_EQ(fitMagnification(QSizeF(400, 300), QSizeF(2000, 1000)), 0.2);
}

TEST(SourceImagePreviewGeometryTest, DocksRightThenLeftThenBelowThenAbove)
{
    const QRectF screen(0, 0, 1000, 800);
    const QSizeF size(200, 150);
    struct Case {
        const char* name;
        QRectF parent, expected;
    };
    // Gap and margin are both 8. Near the right edge 980 + 8 + 200 passes 1000, so the left gives
    // 700 − 8 − 200 = 492; the low parent leaves room above at 500 − 8 − 150 = 342.
    const Case cases[] = {
        {"room on the right", {100, 100, 300, 200}, {408, 100, 200, 150}},
        {"near the right edge", {700, 100, 280, 200}, {492, 100, 200, 150}},
        {"as wide as the screen", {0, 100, 1000, 200}, {8, 308, 200, 150}},
        {"wide and low", {0, 500, 1000, 292}, {8, 342, 200, 150}},
        {"covering the screen: least overlap", {0, 0, 1000, 800}, {792, 8, 200, 150}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(besideParentFrame(c.parent, size, screen), c.expected) << c.name;
}

TEST(SourceImagePreviewGeometryTest, ResizesInProportionFromTheOppositeEdge)
{
    const QRectF start(100, 100, 400, 300);
    const QRectF bounds(8, 8, 984, 784);
    struct Case {
        const char* name;
        Handle handle;
        QPointF delta;
        std::optional<QRectF> bounds;
        QRectF expected;
    };
    // A side handle keeps the opposite edge and the centre line: +100 on the right makes 500 ×
    // 375, with y at 250 − 187.5 = 62.5. Pulled left, the frame would start at 0, so it is pushed
    // to 8 with its size kept. At the corner 60 / 300 outweighs 40 / 400.
    const Case cases[] = {
        {"right edge +100", Handle::right, {100, 0}, bounds, {100, 62.5, 500, 375}},
        {"left edge −100", Handle::left, {-100, 0}, bounds, {0 + 8, 62.5, 500, 375}},
        {"bottom edge +60", Handle::bottom, {0, 60}, bounds, {60, 100, 480, 360}},
        {"corner follows the larger move", Handle::bottomRight, {40, 60}, bounds, {100, 100, 480, 360}},
        {"never below 40", Handle::right, {-1000, 0}, bounds, {100, 230, 53.333333, 40}},
        {"stops at the screen", Handle::right, {2000, 0}, bounds, {8, 8, 984, 738}},
        {"no screen: at least a point", Handle::right, {-1000, 0}, std::nullopt, {100, 249.5, 1.333333, 1}},
    };
    for (const Case& c : cases) {
        // Without a screen the minimum is zero too, which leaves resizedFrame's own floor of one
        // point to keep the height, the divisor below, above zero.
        const QRectF r = resizedFrame(start, c.handle, c.delta, c.bounds ? QSizeF(40, 40) : QSizeF(0, 0), c.bounds);
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
        EXPECT_NEAR(r.width() / r.height(), 4.0 / 3.0, 0.01);
    }
}

TEST(SourceImagePreviewTest, ZoomsBetweenFitAndNaturalSize)
{
    SourceImagePreviewView view(QImage(2000, 1000, QImage::Format_RGB32), QSizeF(2000, 1000));
    view.resize(400, 300);
    view.show();
    EXPECT_DOUBLE_EQ(view.fitMagnification(), 0.2);
    EXPECT_DOUBLE_EQ(view.magnification(), 0.2);
    view.toggleZoom(QPointF(100, 150));
    EXPECT_DOUBLE_EQ(view.magnification(), 1);
    view.toggleZoom(QPointF(100, 150));
    EXPECT_DOUBLE_EQ(view.magnification(), 0.2);

    // Ctrl+wheel zooms, never below the fit nor above 4.
    for (int i = 0; i < 40; ++i) {
        // sendEvent delivers the event before it returns, so one on the stack will do.
        QWheelEvent up(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &up);
    }
    EXPECT_DOUBLE_EQ(view.magnification(), 4);
    for (int i = 0; i < 80; ++i) {
        QWheelEvent down(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &down);
    }
    EXPECT_DOUBLE_EQ(view.magnification(), 0.2);

    // A panel larger than the image asks for the natural size.
    SourceImagePreviewView small(QImage(100, 50, QImage::Format_RGB32), QSizeF(100, 50));
    small.resize(400, 300);
    small.show();
    int natural = 0;
    small.onDoubleClickNaturalSize = [&] { ++natural; };
    small.toggleZoom(QPointF(10, 10));
    EXPECT_EQ(natural, 1);
}

TEST(SourceImagePreviewTest, HandlesLeaveTheMiddleToTheImage)
{
    SourceImagePreviewView view(QImage(400, 300, QImage::Format_RGB32), QSizeF(400, 300));
    view.resize(400, 300);
    EXPECT_EQ(view.handleAt(QPointF(200, 150)), std::nullopt);
    EXPECT_EQ(view.handleAt(QPointF(2, 150)), Handle::left);
    // Two points from both the right and the bottom edge, where the corner has to win over either
    // side.
    EXPECT_EQ(view.handleAt(QPointF(398, 298)), Handle::bottomRight);
    EXPECT_EQ(view.handleAt(QPointF(200, 2)), Handle::top);
}

TEST(SourceImagePreviewTest, FollowsItsParentUntilTheUserPlacesIt)
{
    EXPECT_EQ(SourceImagePreviewController::create(nullptr, QByteArray(), std::nullopt), nullptr);
    EXPECT_EQ(SourceImagePreviewController::create(nullptr, QByteArray("not a png"), std::nullopt), nullptr);

    QWidget card;
    card.setGeometry(100, 100, 300, 200);
    card.show();
    auto preview = SourceImagePreviewController::create(&card, png(QSize(200, 150)), QSizeF(200, 150));
    ASSERT_NE(preview, nullptr);
    QList<bool> reports;
    preview->onVisibilityChanged = [&](bool visible) { reports.append(visible); };
    preview->toggle();
    EXPECT_TRUE(preview->isVisible());
    const QRect docked = preview->panel()->geometry();
    // QRect::right() is left + width − 1, hence the 1 before the gap.
    EXPECT_EQ(docked.left(), card.frameGeometry().right() + 1 + int(kGapPoints));
    EXPECT_EQ(docked.top(), card.frameGeometry().top());

    card.move(120, 140);
    // The card's move reaches the preview through events, so they have to be processed before the
    // panel is compared.
    QApplication::processEvents();
    EXPECT_EQ(preview->panel()->geometry().top(), card.frameGeometry().top());

    // Once the user moves it, it stays.
    preview->view()->onBeginUserGeometry();
    // Read after the user's gesture has begun; a panel still following the card would leave this
    // place at the next move.
    const QRect placed = preview->panel()->geometry();
    card.move(60, 60);
    QApplication::processEvents();
    EXPECT_EQ(preview->panel()->geometry(), placed);

    QTest::keyClick(preview->panel(), Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
    // Hiding what is already hidden must not report again, so the list ends with a single false.
    preview->hide();
    EXPECT_EQ(reports, (QList<bool> {true, false}));

    // A closed card takes its preview along for good.
    preview->toggle();
    // The toggle before this has shown the preview again, so the close is what hides it. The
    // toggle after it would show a preview that was merely hidden.
    card.close();
    EXPECT_FALSE(preview->isVisible());
    preview->toggle();
    EXPECT_FALSE(preview->isVisible());
}
