// What an overlay shows: the snapshot in the right place, the dimming around the selection,
// the chrome, and repainting only what a drag changes.
#include <QApplication>
#include <QPaintEvent>
#include <QRegion>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "capture/overlay/OverlayView.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr double kInteractiveAlpha = 0.38;
constexpr double kPassiveAlpha = 0.16;
const QColor kAccent(10, 132, 255);

void select(CaptureSession& session, Point from, Point to)
{
    session.selectionMouseDown(from);
    session.selectionMouseDragged(to);
    session.selectionMouseUp();
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Records the region of every paint an overlay view receives.
class PaintRecorder : public QObject {
public:
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

}  // namespace

TEST(OverlayDrawingTest, GlobalPointsLandOnTheRightPixelsOfEachDisplay)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;

    // On the left display (top at y = 300), y 200…250 is rows 50…100 from the top.
    select(session, {50, 200}, {150, 250});
    session.selectTool(AnnotationTool::redact);
    session.beginAnnotationDrag(std::nullopt, {60, 210});
    session.continueAnnotationDrag({80, 230}, false);
    session.endAnnotationDrag();

    QImage left = fixture.render(0);
    ASSERT_EQ(left.size(), QSize(600, 300));
    EXPECT_TRUE(near(pixel(left, 120, 60), kLeftColor));  // inside
    EXPECT_TRUE(near(pixel(left, 120, 150), dimmed(kLeftColor, kInteractiveAlpha)));  // below it
    EXPECT_TRUE(near(pixel(left, 120, 10), dimmed(kLeftColor, kInteractiveAlpha)));  // above it
    EXPECT_TRUE(near(pixel(left, 70, 80), Qt::black));  // the redact box
    EXPECT_TRUE(near(pixel(left, 90, 80), kLeftColor));  // beside it
    EXPECT_TRUE(near(pixel(left, 70, 49), kAccent, 12));  // the top border
    EXPECT_TRUE(near(pixel(left, 70, 100), kAccent, 12));  // the bottom border

    // A selection across both displays: each overlay cuts out its own part. The right display's
    // top is at y = 400, so y 100…200 is its rows 200…300.
    select(session, {550, 100}, {650, 200});
    left = fixture.render(0);
    const QImage right = fixture.render(1);
    ASSERT_EQ(right.size(), QSize(300, 400));
    EXPECT_TRUE(near(pixel(left, 575, 150), kLeftColor));
    EXPECT_TRUE(near(pixel(left, 575, 50), dimmed(kLeftColor, kInteractiveAlpha)));
    EXPECT_TRUE(near(pixel(right, 25, 250), kRightColor));
    EXPECT_TRUE(near(pixel(right, 25, 150), dimmed(kRightColor, kInteractiveAlpha)));
    EXPECT_TRUE(near(pixel(right, 75, 250), dimmed(kRightColor, kInteractiveAlpha)));
    EXPECT_TRUE(near(pixel(right, 25, 199), kAccent, 12));  // the top border on the right display
}

TEST(OverlayDrawingTest, DimsByTourStateAndCutsTheRightHole)
{
    struct Case {
        const char* name;
        std::optional<CaptureTourInteraction> tour;
        bool selected;
        QColor inside;  // at the selection's (or practice target's) centre
        QColor outside;
        bool border;
    };
    const Case cases[] = {
        {"no selection, no tour", std::nullopt, false, dimmed(kLeftColor, kInteractiveAlpha),
            dimmed(kLeftColor, kInteractiveAlpha), false},
        {"selection, no tour", std::nullopt, true, kLeftColor, dimmed(kLeftColor, kInteractiveAlpha), true},
        {"selection, annotation step", CaptureTourInteraction::annotation(), true, kLeftColor,
            dimmed(kLeftColor, kInteractiveAlpha), true},
        {"selection, reading step", CaptureTourInteraction::reading(), true, dimmed(kLeftColor, kPassiveAlpha),
            dimmed(kLeftColor, kPassiveAlpha), false},
        {"selection, processing step", CaptureTourInteraction::processing(ProcessMode::ocr), true,
            dimmed(kLeftColor, kPassiveAlpha), dimmed(kLeftColor, kPassiveAlpha), false},
        {"practice target, selection step", CaptureTourInteraction::selection(), false, kLeftColor,
            dimmed(kLeftColor, kInteractiveAlpha), false},
    };
    // The selection (and the practice region) covers widget rows 20…120 and columns 30…130,
    // away from the centred hint.
    const Rect practiceTarget(44, 194, 72, 72);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayFixture fixture;
        CaptureSession& session = *fixture.session;
        if (c.selected)
            select(session, {30, 180}, {130, 280});
        session.setPracticeSelectionTarget(practiceTarget);
        session.setTourInteraction(c.tour);
        const QImage image = fixture.render(0);
        EXPECT_TRUE(near(pixel(image, 80, 70), c.inside));
        EXPECT_TRUE(near(pixel(image, 500, 250), c.outside));
        EXPECT_EQ(near(pixel(image, 29, 90), kAccent, 12), c.border);  // the left border
    }

    // The practice target's outline sits on the edge of the undimmed region.
    OverlayFixture fixture;
    fixture.session->setPracticeSelectionTarget(practiceTarget);
    fixture.session->setTourInteraction(CaptureTourInteraction::selection());
    const QImage image = fixture.render(0);
    EXPECT_TRUE(near(pixel(image, 80, 20), QColor::fromRgbF(0.36f, 0.72f, 1.0f), 30));
}

TEST(OverlayDrawingTest, RepaintsOnlyAroundTheSelectionWhileDragging)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;
    OverlayView* view = fixture.view(0);
    select(session, {100, 100}, {200, 160});
    session.selectTool(AnnotationTool::rectangle);
    session.beginAnnotationDrag(std::nullopt, {110, 110});
    session.continueAnnotationDrag({130, 130}, false);
    session.endAnnotationDrag();
    session.selectTool(std::nullopt);
    QApplication::processEvents();

    PaintRecorder recorder;
    view->installEventFilter(&recorder);
    const QRegion everything(view->rect());
    const auto paintsSince = [&](auto step) {
        recorder.regions.clear();
        step();
        QApplication::processEvents();
        QRegion painted;
        for (const QRegion& region : recorder.regions)
            painted += region;
        return painted;
    };

    // Moving the selection by a few points repaints the old and new selection with their
    // chrome and label, nowhere near the display's far corner.
    fixture.press({150, 130});
    QApplication::processEvents();
    QRegion painted = paintsSince([&] { fixture.move({160, 125}); });
    EXPECT_FALSE(painted.isEmpty());
    EXPECT_NE(painted, everything);
    EXPECT_FALSE(painted.contains(QPoint(550, 250)));
    EXPECT_TRUE(painted.contains(QPoint(160, 150)));  // inside the moved selection
    fixture.release({160, 125});

    // Dragging an annotation repaints its old and new box only.
    const Rect selection = session.selection().rect();
    ASSERT_EQ(selection, Rect(110, 95, 100, 60));
    fixture.press({120, 105});
    QApplication::processEvents();
    painted = paintsSince([&] { fixture.move({150, 115}); });
    EXPECT_FALSE(painted.isEmpty());
    EXPECT_FALSE(painted.contains(QPoint(550, 250)));
    EXPECT_FALSE(painted.contains(QPoint(205, 200)));  // the selection's far corner, untouched
    fixture.release({150, 115});

    // A change of the tour state repaints everything.
    painted = paintsSince([&] { session.setTourInteraction(CaptureTourInteraction::reading()); });
    EXPECT_EQ(painted, everything);
    view->removeEventFilter(&recorder);
}
