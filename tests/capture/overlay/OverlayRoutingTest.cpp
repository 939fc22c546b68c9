// Which session operation a mouse press on an overlay leads to, in each situation.
#include <cmath>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The selection spans x 50 to 300 and y 50 to 250 in global points with y up, so its top-right
// corner is (300, 250). The cases below pick their press points against these edges.
const Rect kSelection(50, 50, 250, 200);

// A selection on the left display with three annotations on it: a rectangle, a text and a
// highlighter reaching into the selection's top-right corner, under its handle.
struct Scene {
    OverlayFixture fixture;
    // These copies keep each annotation as it was before a case acts, so a check can compare the
    // document with them or with a translated copy.
    CaptureAnnotation rectangle;
    CaptureAnnotation text;
    CaptureAnnotation highlighter;

    // Builds the situation by calling the session directly instead of sending mouse events, so the
    // setup does not depend on the routing under test. The tool is put down after the drawing, so
    // a case starts with none unless it selects one.
    Scene()
    {
        CaptureSession& session = *fixture.session;
        session.selectionMouseDown({50, 50});
        session.selectionMouseDragged({300, 250});
        session.selectionMouseUp();
        rectangle = draw(AnnotationTool::rectangle, {100, 100}, {160, 160});
        highlighter = draw(AnnotationTool::highlighter, {260, 210}, {300, 250});
        session.selectTool(std::nullopt);

        // The text is not drawn but handed over as a finished edit. It covers x 200 to 280 and y
        // 180 to 210, which is where the text double click presses.
        text.tool = AnnotationTool::text;
        text.text = QStringLiteral("Hi");
        text.bounds = Rect(200, 180, 80, 30);
        text.points = {Point {200, 180}};
        session.finishTextEditing(text, text.id);
    }

    // Runs a complete begin, continue and end sequence and returns a copy of the result. Reading
    // the last annotation relies on a finished drag adding its shape at the end of the document.
    CaptureAnnotation draw(AnnotationTool tool, Point from, Point to)
    {
        CaptureSession& session = *fixture.session;
        session.selectTool(tool);
        session.beginAnnotationDrag(std::nullopt, from);
        session.continueAnnotationDrag(to, false);
        session.endAnnotationDrag();
        return session.annotationDocument().annotations().last();
    }

    // Looks the annotation up afresh on every call. An id that is gone gives nullopt, so comparing
    // the result with a saved copy fails the check without dereferencing anything.
    std::optional<CaptureAnnotation> annotation(const QUuid& id) const
    {
        for (const CaptureAnnotation& a : fixture.session->annotationDocument().annotations()) {
            if (a.id == id)
                return a;
        }
        return std::nullopt;
    }
};

struct Case {
    const char* name;
    std::function<void(Scene&)> act;
    // An ASSERT inside a check returns from that function alone, so the loop still goes on to the
    // next case.
    std::function<void(Scene&)> check;
};

}  // namespace

TEST(OverlayRoutingTest, LeftPressesReachTheRightSessionOperation)
{
    const Case cases[] = {
        {"a press just outside a handle resizes, even over an annotation",
            [](Scene& s) {
                // The press is 3 points right of the corner and 2 above it: outside the selection,
                // yet within the handle's reach.
                s.fixture.drag({303, 252}, {323, 272});
            },
            [](Scene& s) {
                // The corner jumps to the pointer and does not keep the grab offset: 323 - 50 =
                // 273 and 272 - 50 = 222, where a corner moved by the drag's 20 points would give
                // 270 by 220.
                EXPECT_EQ(s.fixture.session->selection().rect(), Rect(50, 50, 273, 222));
                EXPECT_EQ(s.annotation(s.highlighter.id), s.highlighter);
            }},
        {"a handle inside the selection wins over the annotation under it",
            [](Scene& s) {
                // This point is 2 points inside both edges and within the highlighter's drag from
                // (260, 210) to (300, 250), so handle and annotation compete for it.
                s.fixture.drag({298, 248}, {318, 268});
            },
            [](Scene& s) {
                EXPECT_EQ(s.fixture.session->selection().rect(), Rect(50, 50, 268, 218));
                EXPECT_EQ(s.annotation(s.highlighter.id), s.highlighter);
            }},
        {"a press outside the selection starts a new one",
            [](Scene& s) {
                s.fixture.drag({20, 20}, {120, 45});
            },
            [](Scene& s) {
                // The new rectangle runs from press to release, 120 - 20 wide and 45 - 20 high.
                // Starting it also discards the annotations of the old selection.
                EXPECT_EQ(s.fixture.session->selection().rect(), Rect(20, 20, 100, 25));
                EXPECT_TRUE(s.fixture.session->annotationDocument().annotations().isEmpty());
            }},
        {"a press on empty selection area with no tool moves the selection",
            [](Scene& s) {
                s.fixture.drag({80, 220}, {90, 210});
            },
            [](Scene& s) {
                // The drag of (10, -10) takes the origin from (50, 50) to (60, 40) and leaves the
                // size alone. Annotations keep their global position and do not travel with the
                // selection.
                EXPECT_EQ(s.fixture.session->selection().rect(), Rect(60, 40, 250, 200));
                EXPECT_EQ(s.annotation(s.rectangle.id), s.rectangle);
            }},
        {"a press on an annotation with no tool moves the annotation",
            [](Scene& s) {
                // The press is on the rectangle's left edge, x = 100, between its corners at y 100
                // and 160.
                s.fixture.drag({100, 130}, {110, 125});
            },
            [](Scene& s) {
                EXPECT_EQ(s.fixture.session->selection().rect(), kSelection);
                EXPECT_EQ(s.annotation(s.rectangle.id), s.rectangle.translated(10, -5));
                EXPECT_EQ(s.fixture.session->selectedAnnotationID(), s.rectangle.id);
            }},
        {"a double click on a text annotation opens it in the editor",
            [](Scene& s) {
                s.fixture.doubleClickPress({240, 195});
                // The pointer moves while the second press is still held, which shows that opening
                // the editor starts no drag of the text or the selection.
                s.fixture.move({250, 150});
                s.fixture.release({250, 150});
            },
            [](Scene& s) {
                ASSERT_NE(s.fixture.editor(), nullptr);
                EXPECT_EQ(s.fixture.editor()->toPlainText(), QStringLiteral("Hi"));
                EXPECT_EQ(s.fixture.view(0)->originalTextAnnotation(), s.text);
                EXPECT_EQ(s.fixture.session->editingTextID(), s.text.id);
                EXPECT_EQ(s.fixture.session->selection().rect(), kSelection);
            }},
        {"a double click on another annotation drags it",
            [](Scene& s) {
                s.fixture.doubleClickPress({100, 130});
                s.fixture.move({100, 140});
                s.fixture.release({100, 140});
            },
            [](Scene& s) {
                EXPECT_EQ(s.fixture.editor(), nullptr);
                EXPECT_EQ(s.annotation(s.rectangle.id), s.rectangle.translated(0, 10));
            }},
        {"a double click on empty selection area copies the capture and ends it",
            [](Scene& s) {
                // Emptying the clipboard first keeps an image left by an earlier test from
                // satisfying the check.
                QGuiApplication::clipboard()->clear();
                s.fixture.doubleClickPress({80, 220});
                s.fixture.move({90, 200});
                s.fixture.release({90, 200});
                // The copy is made off the UI thread; the capture ends once the clipboard holds it.
                QTest::qWaitFor([&] { return s.fixture.session->ended(); }, TestSupport::kPatientWaitMs);
            },
            [](Scene& s) {
                EXPECT_TRUE(s.fixture.session->ended());
                const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
                // The fixture's displays have one pixel per point, so the image has the
                // selection's size in points.
                EXPECT_EQ(QImage::fromData(data->data(QStringLiteral("image/png"))).size(), QSize(250, 200));
            }},
        {"with a drawing tool a press on an annotation draws a new one",
            [](Scene& s) {
                s.fixture.session->selectTool(AnnotationTool::rectangle);
                s.fixture.drag({100, 130}, {140, 170});
            },
            [](Scene& s) {
                const QList<CaptureAnnotation> all = s.fixture.session->annotationDocument().annotations();
                ASSERT_EQ(all.size(), 4);
                EXPECT_EQ(s.annotation(s.rectangle.id), s.rectangle);
                EXPECT_EQ(all.last().tool, AnnotationTool::rectangle);
                // The press is the same one that moves the rectangle when no tool is chosen; here
                // it becomes a corner of a new 40 by 40 shape.
                EXPECT_EQ(all.last().bounds, Rect(100, 130, 40, 40));
            }},
        {"with the text tool a press opens a new text",
            [](Scene& s) {
                s.fixture.session->selectTool(AnnotationTool::text);
                s.fixture.press({80, 120});
                s.fixture.move({120, 90});
                s.fixture.release({120, 90});
            },
            [](Scene& s) {
                ASSERT_NE(s.fixture.editor(), nullptr);
                EXPECT_FALSE(s.fixture.view(0)->originalTextAnnotation());
                // The count stays at three because the new text lives only in the editor until its
                // editing is finished.
                EXPECT_EQ(s.fixture.session->annotationDocument().annotations().size(), 3);
                EXPECT_EQ(s.fixture.session->selection().rect(), kSelection);
            }},
        {"during a tour step that only reads, left presses are ignored",
            [](Scene& s) {
                s.fixture.session->setTourInteraction(CaptureTourInteraction::reading());
                // Without the tour step the first drag would move the selection and the second,
                // from outside it, would start a new one.
                s.fixture.drag({80, 220}, {90, 210});
                s.fixture.drag({20, 20}, {40, 40});
            },
            [](Scene& s) {
                EXPECT_EQ(s.fixture.session->selection().rect(), kSelection);
                EXPECT_EQ(s.fixture.session->annotationDocument().annotations().size(), 3);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own scene, since a case may change the selection, drop the
        // annotations or end the session.
        Scene scene;
        // Stops the test if the setup itself went wrong, because the expected numbers in the cases
        // hold only for this starting state.
        ASSERT_EQ(scene.fixture.session->selection().rect(), kSelection);
        ASSERT_EQ(scene.fixture.session->annotationDocument().annotations().size(), 3);
        c.act(scene);
        c.check(scene);
    }
}

TEST(OverlayRoutingTest, ShiftConstrainsAnnotationDragsOnly)
{
    struct ShiftCase {
        Qt::KeyboardModifiers modifiers;
        Point end;
    };
    // The drag covers (10, 3), nearly horizontal. With Shift the line turns onto the horizontal
    // but keeps its length, sqrt(109) or about 10.44, so it ends at x 110.44 and y 80.
    const ShiftCase cases[] = {
        {Qt::NoModifier, {110, 83}},
        {Qt::ShiftModifier, {100 + std::hypot(10.0, 3.0), 80}},
    };
    for (const ShiftCase& c : cases) {
        Scene scene;
        scene.fixture.session->selectTool(AnnotationTool::line);
        scene.fixture.drag({100, 80}, {110, 83}, c.modifiers);
        const CaptureAnnotation line = scene.fixture.session->annotationDocument().annotations().last();
        ASSERT_EQ(line.tool, AnnotationTool::line);
        EXPECT_NEAR(line.points.last().x, c.end.x, 1e-6);
        EXPECT_NEAR(line.points.last().y, c.end.y, 1e-6);
    }

    // Shift plays no part in a selection drag.
    Scene scene;
    scene.fixture.drag({80, 220}, {90, 217}, Qt::ShiftModifier);
    // The origin follows the raw drag of (10, -3), from (50, 50) to (60, 47). A constrained drag
    // would have left y at 50.
    EXPECT_EQ(scene.fixture.session->selection().rect(), Rect(60, 47, 250, 200));
}

TEST(OverlayRoutingTest, OtherButtonsGoToTheSession)
{
    {
        // The right button goes to the session wherever it is pressed: a chosen tool is put
        // down first, then the selection is cleared.
        Scene scene;
        scene.fixture.session->selectTool(AnnotationTool::arrow);
        // The point lies on the right display, away from the selection. This first press only puts
        // the tool down; the next one clears the selection and its annotations.
        scene.fixture.press({750, 350}, Qt::RightButton);
        EXPECT_FALSE(scene.fixture.session->annotationTool());
        EXPECT_TRUE(scene.fixture.session->selection().isValid());
        scene.fixture.press({120, 120}, Qt::RightButton);
        EXPECT_FALSE(scene.fixture.session->selection().isValid());
        EXPECT_TRUE(scene.fixture.session->annotationDocument().annotations().isEmpty());
    }
    {
        // The middle button pins the capture.
        Scene scene;
        // Stays empty unless the callback runs, so the comparison below also fails when nothing
        // was pinned.
        std::optional<Rect> pinned;
        scene.fixture.session->onPin = [&](const QImage& image, const Rect& rect, const QImage&) {
            pinned = rect;
            EXPECT_EQ(image.size(), QSize(250, 200));
        };
        scene.fixture.press({500, 100}, Qt::MiddleButton);
        EXPECT_EQ(pinned, kSelection);
        EXPECT_TRUE(scene.fixture.session->ended());
    }
    {
        // Without a selection the right button ends the capture.
        OverlayFixture fixture;
        fixture.press({100, 100}, Qt::RightButton);
        EXPECT_TRUE(fixture.session->ended());
    }
    {
        // The fourth and fifth buttons do nothing.
        Scene scene;
        scene.fixture.press({120, 120}, Qt::BackButton);
        scene.fixture.press({120, 120}, Qt::ForwardButton);
        EXPECT_FALSE(scene.fixture.session->ended());
        EXPECT_EQ(scene.fixture.session->selection().rect(), kSelection);
    }
    {
        // A press and drag on the second display drives the same selection in global points.
        Scene scene;
        // The drag runs right and down, so the origin combines the press's x with the release's y:
        // (650, 100), 150 wide and 250 high. It replaces the selection on the left display.
        scene.fixture.drag({650, 350}, {800, 100});
        EXPECT_EQ(scene.fixture.session->selection().rect(), Rect(650, 100, 150, 250));
    }
}

TEST(OverlayRoutingTest, CursorsFollowTheSelectionHandlesAndTool)
{
    Scene scene;
    OverlayView* view = scene.fixture.view(0);
    struct CursorCase {
        std::optional<AnnotationTool> tool;
        Point point;
        Qt::CursorShape shape;
    };
    // Edge handles sit at the middle of their edges: y = (50 + 250) / 2 = 150 on the left and x =
    // (50 + 300) / 2 = 175 on top. A point 4 out still hits the handle and one 9 out does not. At
    // the corner the handle's cursor wins over the text tool's.
    const CursorCase cases[] = {
        {std::nullopt, {20, 20}, Qt::CrossCursor},  // outside
        {std::nullopt, {120, 120}, Qt::OpenHandCursor},  // inside, no tool
        {AnnotationTool::text, {120, 120}, Qt::IBeamCursor}, {AnnotationTool::pen, {120, 120}, Qt::CrossCursor},
        {std::nullopt, {46, 150}, Qt::SizeHorCursor},  // left edge's handle, 4 points out
        {std::nullopt, {175, 254}, Qt::SizeVerCursor},  // top edge's handle
        {AnnotationTool::text, {300, 250}, Qt::CrossCursor},  // a corner
        {std::nullopt, {175, 259}, Qt::CrossCursor},  // beyond the handle's reach
    };
    for (const CursorCase& c : cases) {
        // The scene is shared by all the cases, so the tool is set each time, with nullopt putting
        // down the one before.
        scene.fixture.session->selectTool(c.tool);
        EXPECT_EQ(view->cursorShape(c.point), c.shape) << c.point.x << "," << c.point.y;
    }
}
