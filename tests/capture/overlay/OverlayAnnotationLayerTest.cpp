// The overlay's cached layer of settled annotations: after every kind of change the overlay
// shows exactly what drawing everything anew shows.
#include <functional>

#include <QImage>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "capture/overlay/OverlayView.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The overlay drawn into an image of `scale` pixels per point.
QImage draw(OverlayView& view, double scale)
{
    // Sized in device pixels and then tagged with the ratio, so the view still lays itself out in
    // points: a view of 600 by 300 points at scale 2 fills 1200 by 600 pixels.
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so without this fill, pixels the view leaves
    // unpainted or blends onto could differ between two otherwise equal drawings.
    image.fill(Qt::transparent);
    view.render(&image);
    return image;
}

// Draws a new annotation through the session's own drag calls. The tool stays selected afterwards,
// so a step that grabs something existing has to clear it first.
void add(CaptureSession& session, AnnotationTool tool, Point from, Point to)
{
    session.selectTool(tool);
    session.beginAnnotationDrag(std::nullopt, from);
    // The halfway point makes the drag arrive in two moves: the pen stroke from (60, 200) to (300,
    // 150) passes through (180, 175).
    session.continueAnnotationDrag({(from.x + to.x) / 2, (from.y + to.y) / 2}, false);
    session.continueAnnotationDrag(to, false);
    session.endAnnotationDrag();
}

const CaptureAnnotation& annotationAt(const CaptureSession& session, int index)
{
    return session.annotationDocument().annotations().at(index);
}

// One change to the session and the scale to draw at afterwards. Steps build on each other: each
// starts from the state the previous one left, so their order matters.
struct Step {
    const char* name;
    std::function<void(CaptureSession&)> change;
    double scale;
    // Whether the annotations shown or the selection differ afterwards.
    bool changesModel = true;
};

}  // namespace

// Runs a chain of edits on one session and one view, comparing cached drawings with an uncached
// one after each, so a stale layer left by an earlier step shows up as a pixel difference.
TEST(OverlayAnnotationLayerTest, EveryChangeShowsWhatAnUncachedDrawingShows)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;
    session.selectionMouseDown({20, 20});
    session.selectionMouseDragged({400, 280});
    session.selectionMouseUp();
    OverlayView& view = *fixture.view(0);

    const Step steps[] = {
        {"add a rectangle",
            [](CaptureSession& s) {
                add(s, AnnotationTool::rectangle, {40, 40}, {140, 120});
            },
            1},
        {"add a mosaic",
            [](CaptureSession& s) {
                // Overlaps the rectangle from x 100 to 140 and y 90 to 120, so the stacking order
                // of the two matters to the result.
                add(s, AnnotationTool::mosaic, {100, 90}, {220, 200});
            },
            1},
        {"add a pen stroke",
            [](CaptureSession& s) {
                add(s, AnnotationTool::pen, {60, 200}, {300, 150});
            },
            1},
        {"add an arrow",
            [](CaptureSession& s) {
                add(s, AnnotationTool::arrow, {250, 60}, {350, 250});
            },
            1},
        {"undo", [](CaptureSession& s) { s.undo(); }, 1},
        {"redo", [](CaptureSession& s) { s.redo(); }, 1},
        {"start moving the rectangle",
            [](CaptureSession& s) {
                s.selectTool(std::nullopt);
                // The drag stays open over the next two steps, so the view is also compared while
                // an annotation is in motion. Dropping it then leaves the displayed annotations as
                // they were.
                s.beginAnnotationDrag(annotationAt(s, 0), {50, 50});
                s.continueAnnotationDrag({70, 60}, false);
            },
            1},
        {"keep moving it",
            [](CaptureSession& s) {
                s.continueAnnotationDrag({90, 75}, false);
            },
            1},
        {"drop it", [](CaptureSession& s) { s.endAnnotationDrag(); }, 1, false},
        {"change its colour", [](CaptureSession& s) { s.setAnnotationColor(AnnotationColor::blue); }, 1},
        {"change its width", [](CaptureSession& s) { s.setAnnotationWidth(9); }, 1},
        {"undo the style", [](CaptureSession& s) { s.undo(); }, 1},
        {"move the selection",
            [](CaptureSession& s) {
                s.selectTool(std::nullopt);
                s.selectionMouseDown({30, 30});
                s.selectionMouseDragged({60, 10});
                s.selectionMouseUp();
            },
            1},
        {"draw at twice the scale", [](CaptureSession&) {}, 2, false},
        {"add at twice the scale",
            [](CaptureSession& s) {
                add(s, AnnotationTool::ellipse, {200, 60}, {300, 140});
            },
            2},
        {"back to one", [](CaptureSession&) {}, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Taken as values before the change, since the step alters the session they come from.
        const QList<CaptureAnnotation> before = session.displayedAnnotations();
        const Rect selectionBefore = session.selection().rect();
        step.change(session);
        // Guards the steps themselves: an edit that silently did nothing would let the image
        // comparisons pass without testing anything.
        const bool changed = session.displayedAnnotations() != before || session.selection().rect() != selectionBefore;
        EXPECT_EQ(changed, step.changesModel);

        view.setAnnotationLayerCached(false);
        const QImage expected = draw(view, step.scale);
        view.setAnnotationLayerCached(true);
        // The first drawing after the change and the next one, which keeps more in the layer.
        EXPECT_EQ(draw(view, step.scale), expected);
        EXPECT_EQ(draw(view, step.scale), expected);
    }
}
