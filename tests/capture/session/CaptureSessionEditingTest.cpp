/*
 * Drives a capture session directly through its editing calls and checks the annotation document,
 * the undo history and the remembered tool styles that result. A gesture is a begin, some continue
 * calls and an end: the draft or moved shape can be watched in between, and the document gains its
 * step at the end. Text follows a similar path, with an editing begin and a finish that names the
 * text by id. Tests that count steps read the size of the undo history first and compare the
 * difference. Coordinates are points with y growing upward, so a rectangle's minimum y is its
 * bottom edge.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "capture/annotations/AnnotationRenderer.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using Counter = ProductUsageReporter::Counter;

namespace {

// The single point is the lower left corner of the bounds, the same pairing the font refit test
// expects afterwards. A copy of the returned annotation keeps its id, which is how the tests below
// build an edited version of the same text.
CaptureAnnotation textAnnotation(const QString& text, const Rect& bounds, double fontSize = 18)
{
    CaptureAnnotation annotation;
    annotation.tool = AnnotationTool::text;
    annotation.text = text;
    annotation.style.fontSize = fontSize;
    annotation.bounds = bounds;
    annotation.points = {Point {bounds.minX(), bounds.minY()}};
    return annotation;
}

// Selects an annotation the way a click with no tool does.
void click(SessionFixture& f, const CaptureAnnotation& annotation, Point at)
{
    // With a tool chosen a press can begin a new drawing, so the tool is put away before the press
    // on an existing shape.
    f.session->selectTool(std::nullopt);
    f.session->beginAnnotationDrag(annotation, at);
    // No continue call comes between press and release, so the annotation ends up selected without
    // having moved and no undo step is added.
    f.session->endAnnotationDrag();
}

}  // namespace

// The history built here has three steps: the rectangle, the new text and the changed text. Three
// undos therefore reach the empty document, and two redos stop just before the changed text,
// leaving the rectangle and "Hello".
TEST(CaptureSessionEditing, UndoAndRedoStepThroughDrawingsAndTextEdits)
{
    SessionFixture f;
    f.select({0, 0}, {400, 300});
    f.draw(AnnotationTool::rectangle, {20, 20}, {80, 60});
    const CaptureAnnotation rectangle = f.session->annotationDocument().annotations().first();

    const CaptureAnnotation text = textAnnotation(QStringLiteral("Hello"), Rect(100, 100, 80, 24));
    f.session->beginTextEditing(text);
    EXPECT_EQ(f.session->editingTextID(), text.id);
    EXPECT_EQ(f.session->selectedAnnotationID(), text.id);
    EXPECT_EQ(f.session->annotationTool(), AnnotationTool::text);
    // The first finish adds the text, since no annotation with this id is in the document yet. It
    // closes the editor and drops the selection but leaves the text tool chosen, so another text
    // can follow.
    f.session->finishTextEditing(text, text.id);
    EXPECT_FALSE(f.session->editingTextID());
    EXPECT_FALSE(f.session->selectedAnnotationID());
    EXPECT_EQ(f.session->annotationTool(), AnnotationTool::text);

    // Copying keeps the id, so finishing with this version replaces the stored text instead of
    // adding a second one.
    CaptureAnnotation edited = text;
    edited.text = QStringLiteral("Hello again");
    f.session->beginTextEditing(text);
    f.session->finishTextEditing(edited, text.id);
    // The replacement keeps the text's position in the list, after the rectangle.
    EXPECT_EQ(f.session->annotationDocument().annotations(), (QList<CaptureAnnotation> {rectangle, edited}));

    f.session->undo();
    EXPECT_EQ(f.session->annotationDocument().annotations(), (QList<CaptureAnnotation> {rectangle, text}));
    f.session->undo();
    EXPECT_EQ(f.session->annotationDocument().annotations(), (QList<CaptureAnnotation> {rectangle}));
    f.session->undo();
    EXPECT_TRUE(f.session->annotationDocument().annotations().isEmpty());
    f.session->redo();
    f.session->redo();
    EXPECT_EQ(f.session->annotationDocument().annotations(), (QList<CaptureAnnotation> {rectangle, text}));

    // One count for the capture's annotations, whichever came first.
    EXPECT_EQ(f.log.count(Counter::annotation), 1);
}

// The outcome depends on two things: whether the text was already in the document, and whether the
// editor hands back an annotation, a blank one or none at all.
TEST(CaptureSessionEditing, FinishingATextEditAddsReplacesRemovesOrRestores)
{
    struct Case {
        const char* name;
        bool existing;
        std::optional<QString> result;  // none: cancelled
        std::optional<QString> stored;  // none: no annotation afterwards
        // Undo steps added by the edit alone, not counting the one that put an existing text in
        // place.
        int steps;
    };
    // Text made only of spaces and line breaks counts as empty. For a new text that means nothing
    // is stored and no step is taken, while an existing text is removed, which is a change and so
    // takes one step.
    const Case cases[] = {
        {"new text", false, QStringLiteral("Hi"), QStringLiteral("Hi"), 1},
        {"new text of spaces", false, QStringLiteral("  \n "), std::nullopt, 0},
        {"changed text", true, QStringLiteral("Bye"), QStringLiteral("Bye"), 1},
        {"emptied text", true, QStringLiteral(" \n"), std::nullopt, 1},
        {"cancelled edit", true, std::nullopt, QStringLiteral("Hi"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.select({0, 0}, {400, 300});
        const CaptureAnnotation original = textAnnotation(QStringLiteral("Hi"), Rect(50, 50, 60, 24));
        if (c.existing)
            f.session->finishTextEditing(original, original.id);
        // Read after the original is stored, because storing it takes a step of its own. For an
        // existing text the count already includes that step, and the difference at the end covers
        // only the edit.
        const qsizetype before = f.session->annotationDocument().undoStates().size();

        f.session->beginTextEditing(original);
        // Holds for both kinds of case: a new text is not in the document yet, and an existing one
        // is hidden while its editor is open so that it is not shown twice.
        EXPECT_TRUE(f.session->displayedAnnotations().isEmpty());
        std::optional<CaptureAnnotation> result;
        // A cancelled edit leaves the result without a value. The id passed alongside still tells
        // which text was being edited, so it can be shown again.
        if (c.result) {
            result = original;
            result->text = *c.result;
        }
        f.session->finishTextEditing(result, original.id);

        const QList<CaptureAnnotation>& annotations = f.session->annotationDocument().annotations();
        if (c.stored) {
            // Must stop the test on failure, since calling first() on an empty list is not
            // allowed.
            ASSERT_EQ(annotations.size(), 1);
            EXPECT_EQ(annotations.first().text, *c.stored);
        } else {
            EXPECT_TRUE(annotations.isEmpty());
        }
        // Once the editor is closed nothing is hidden any more, whichever way the edit ended.
        EXPECT_EQ(f.session->displayedAnnotations(), annotations);
        EXPECT_EQ(f.session->annotationDocument().undoStates().size() - before, c.steps);
    }
}

TEST(CaptureSessionEditing, StyleValuesAreHeldToTheirRanges)
{
    struct Case {
        double width;
        double fontSize;
        double expectedWidth;
        double expectedFontSize;
    };
    // Widths stop at 40 and font sizes stay between 10 and 72. A width of 100 becomes 40 and a
    // size of 6 becomes 10, while a size of 100 becomes 72. Values on a limit or between the
    // limits pass unchanged, including the fractional width 0.5.
    const Case cases[] = {
        {100, 6, 40, 10},
        {40, 100, 40, 72},
        {5, 24, 5, 24},
        {0.5, 10, 0.5, 10},
    };
    for (const Case& c : cases) {
        SessionFixture f;
        f.session->setAnnotationWidth(c.width);
        f.session->setAnnotationFontSize(c.fontSize);
        // Exact comparison is enough here, because the expected value is either the input itself
        // or a whole-number limit.
        EXPECT_EQ(f.session->annotationStyle().width, c.expectedWidth);
        EXPECT_EQ(f.session->annotationStyle().fontSize, c.expectedFontSize);
    }
}

// The same setters act on different targets depending on state, so the order of the blocks
// matters: no tool, then a tool, then a selected shape, then an open text editor, all in one
// session.
TEST(CaptureSessionEditing, AStyleChoiceGoesToTheSelectionTheEditorOrTheTool)
{
    SessionFixture f;
    f.select({0, 0}, {400, 300});

    // Nothing chosen: only the session's style changes.
    f.session->setAnnotationColor(AnnotationColor::green);
    EXPECT_EQ(f.session->annotationStyle().color, AnnotationColor::green);
    // With no tool chosen there is nothing to remember the colour under, so the preferences stay
    // untouched.
    EXPECT_TRUE(f.preferences.styles().empty());

    // A tool and nothing selected: the tool remembers it.
    f.session->selectTool(AnnotationTool::rectangle);
    f.session->setAnnotationWidth(8);
    EXPECT_EQ(f.preferences.style(AnnotationTool::rectangle).width, 8);
    f.draw(AnnotationTool::rectangle, {20, 20}, {80, 60});
    const CaptureAnnotation drawn = f.session->annotationDocument().annotations().first();
    // The new shape takes the width from the session's style at the time it is drawn.
    EXPECT_EQ(drawn.style.width, 8);

    // A selected annotation is restyled as one step; the tool's memory stays.
    click(f, drawn, {20, 40});
    ASSERT_EQ(f.session->selectedAnnotationID(), drawn.id);
    // Taken after the click, so the difference below comes from the colour changes alone.
    const qsizetype steps = f.session->annotationDocument().undoStates().size();
    f.session->setAnnotationColor(AnnotationColor::blue);
    EXPECT_EQ(f.session->annotationDocument().annotations().first().style.color, AnnotationColor::blue);
    EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps + 1);
    // Choosing the colour the shape already has changes nothing and must not leave an undo step
    // that appears to do nothing.
    f.session->setAnnotationColor(AnnotationColor::blue);
    EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps + 1);
    // Red is neither the green set before the tool was chosen nor the blue given to the selected
    // shape, so neither choice reached the rectangle tool's memory.
    EXPECT_EQ(f.preferences.style(AnnotationTool::rectangle).color, AnnotationColor::red);

    // While a text is typed the editor's style changes, the text tool remembers it and the
    // document waits for the editor to close.
    const CaptureAnnotation text = textAnnotation(QStringLiteral("Note"), Rect(100, 100, 80, 24));
    f.session->beginTextEditing(text);
    // Read with the editor already open, so the later comparison shows the effect of the font size
    // alone.
    const QList<CaptureAnnotation> before = f.session->annotationDocument().annotations();
    f.session->setAnnotationFontSize(30);
    EXPECT_EQ(f.session->annotationStyle().fontSize, 30);
    EXPECT_EQ(f.preferences.style(AnnotationTool::text).fontSize, 30);
    EXPECT_EQ(f.session->annotationDocument().annotations(), before);
}

// A bigger font keeps the box's width and top edge and lets the bottom drop. If that would pass
// the bottom of the selection, the box rests on that edge and the top rises instead. When the text
// cannot fit at all, the whole change is refused.
TEST(CaptureSessionEditing, ALargerFontRefitsASelectedTextInsideTheSelection)
{
    SessionFixture f;
    f.select({0, 0}, {400, 300});
    const QString words = QStringLiteral("Fit me");
    const double width = 200;

    struct Case {
        const char* name;
        double bottom;
        double fontSize;
        bool refused;
    };
    const Case cases[] = {
        {"room below: the top stays", 150, 24, false},
        {"at the bottom: the top rises", 0, 40, false},
        {"taller than the selection", 100, 72, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Measured with the renderer that also does the refit, so the starting box has the height
        // that font size 18 really needs at this width. Fixed numbers would depend on the fonts
        // installed.
        const CaptureCore::Size original = AnnotationRenderer::textSize(words, AnnotationColor::red, 18, width);
        const CaptureAnnotation text = textAnnotation(words, Rect(20, c.bottom, width, original.height));
        f.session->finishTextEditing(text, text.id);
        // The press lies 10 points in from the left edge and 5 above the bottom, inside the box.
        click(f, text, {30, c.bottom + 5});
        ASSERT_EQ(f.session->selectedAnnotationID(), text.id);
        const AnnotationStyle styleBefore = f.session->annotationStyle();
        const qsizetype steps = f.session->annotationDocument().undoStates().size();

        // A selection too short for the largest font makes the last case refuse.
        if (c.refused)
            f.session->selection().set(Rect(0, 0, 400, 60));
        f.session->setAnnotationFontSize(c.fontSize);

        // One session serves all the cases, so earlier texts stay in the document and this case's
        // text is the last one.
        const CaptureAnnotation after = f.session->annotationDocument().annotations().last();
        if (c.refused) {
            // A refusal leaves the text, the session's style and the history as they were, so the
            // shown font size cannot drift away from the text's real one.
            EXPECT_EQ(after, text);
            EXPECT_EQ(f.session->annotationStyle(), styleBefore);
            EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps);
            f.session->selection().set(Rect(0, 0, 400, 300));
        } else {
            const double height = AnnotationRenderer::textSize(words, AnnotationColor::red, c.fontSize, width).height;
            // The selection's bottom is at 0, so the top can never be lower than the new height.
            // If a text grew from 30 to 40 high, one starting at 150 would keep its top at 180 and
            // reach down to 140, while one starting at 0 would have its top raised from 30 to 40.
            const double top = std::max(text.bounds.maxY(), height);
            EXPECT_EQ(after.bounds, Rect(20, top - height, width, height));
            // The anchor point has to move with the box's lower left corner.
            EXPECT_EQ(after.points, (QList<Point> {{20, top - height}}));
            EXPECT_EQ(after.style.fontSize, c.fontSize);
            EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps + 1);
        }
        // The text is still selected here, and the next case starts in the same session, so the
        // selection and tool are cleared first.
        f.session->clearInteraction();
        f.session->selectTool(std::nullopt);
    }
}

TEST(CaptureSessionEditing, ShiftDragsSnapLinesAndSquareShapesInsideTheSelection)
{
    struct Case {
        const char* name;
        AnnotationTool tool;
        Point start;
        Point pointer;
        Point end;
    };
    // Lines keep their drawn length and turn to the snapped direction: a move of (10, 3) is about
    // 10.44 long, so the end lies at (110.44, 100). At the edge they are shortened along that
    // direction: from x 350 only 50 remain, giving (400, 150). Squares take the longer side, so
    // (-40, -10) becomes (-40, -40). The side is cut to the room available: from x 380 only 20
    // remain, so the square ends at (400, 130).
    const Case cases[] = {
        {"arrow near horizontal", AnnotationTool::arrow, {100, 100}, {110, 103}, {100 + std::hypot(10.0, 3.0), 100}},
        {"arrow at 45 degrees", AnnotationTool::line, {100, 100}, {105, 105}, {105, 105}},
        {"arrow toward a corner stops at the edge", AnnotationTool::arrow, {350, 100}, {450, 200}, {400, 150}},
        {"square with more room below", AnnotationTool::rectangle, {380, 150}, {430, 120}, {400, 130}},
        {"square toward the lower left", AnnotationTool::ellipse, {100, 100}, {60, 90}, {60, 60}},
        {"highlighter ignores Shift", AnnotationTool::highlighter, {100, 100}, {130, 107}, {130, 107}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.select({0, 0}, {400, 300});
        f.session->selectTool(c.tool);
        f.session->beginAnnotationDrag(std::nullopt, c.start);
        // The second argument says that Shift is held. The drag is left open, because the draft is
        // what is being checked.
        f.session->continueAnnotationDrag(c.pointer, true);
        ASSERT_TRUE(f.session->annotationDraft());
        const QList<Point>& points = f.session->annotationDraft()->points;
        ASSERT_EQ(points.size(), 2);
        EXPECT_EQ(points[0], c.start);
        // The snapped end comes from floating-point geometry, so a tiny tolerance is allowed,
        // while the start must match exactly.
        EXPECT_NEAR(points[1].x, c.end.x, 1e-9);
        EXPECT_NEAR(points[1].y, c.end.y, 1e-9);
    }
}

// The move to (100.3, 100.2) is only about 0.36 from the last kept point and is dropped. The move
// to (101, 100) is a full point away and is kept. The pointer at x 500 is held at the selection's
// right edge, 400.
TEST(CaptureSessionEditing, PenStrokesDropTinyMovesAndStopAtTheSelectionEdge)
{
    SessionFixture f;
    f.select({0, 0}, {400, 300});
    f.session->selectTool(AnnotationTool::pen);
    f.session->beginAnnotationDrag(std::nullopt, {100, 100});
    f.session->continueAnnotationDrag({100.3, 100.2}, false);
    f.session->continueAnnotationDrag({101, 100}, false);
    f.session->continueAnnotationDrag({500, 100}, false);
    ASSERT_TRUE(f.session->annotationDraft());
    EXPECT_EQ(f.session->annotationDraft()->points, (QList<Point> {{100, 100}, {101, 100}, {400, 100}}));
    // A level stroke has a box of height 0, and it must still be stored when the drag ends.
    EXPECT_EQ(f.session->annotationDraft()->bounds, Rect(100, 100, 300, 0));
    f.session->endAnnotationDrag();
    EXPECT_EQ(f.session->annotationDocument().annotations().size(), 1);
}

TEST(CaptureSessionEditing, AMovedAnnotationFollowsThePointerAndKeepsItsPlace)
{
    SessionFixture f;
    f.select({0, 0}, {400, 300});
    f.draw(AnnotationTool::rectangle, {20, 20}, {80, 60});
    // The second shape makes the stacking order visible: a moved shape that jumped to the end of
    // the list would no longer be first.
    f.draw(AnnotationTool::rectangle, {200, 200}, {250, 250});
    // A copy of the shape before any move, used both as the drag target and as the reference for
    // the expected offset.
    const CaptureAnnotation first = f.session->annotationDocument().annotations().first();
    const qsizetype steps = f.session->annotationDocument().undoStates().size();
    f.session->selectTool(std::nullopt);

    // Dropped where it started: no step.
    f.session->beginAnnotationDrag(first, {20, 40});
    // The shape really moves and then returns, so the missing step shows that the start and end
    // positions are compared, not whether the pointer moved.
    f.session->continueAnnotationDrag({60, 70}, false);
    f.session->continueAnnotationDrag({20, 40}, false);
    f.session->endAnnotationDrag();
    EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps);

    // Only the pointer is held inside: the shape may hang over the edge. While it moves it
    // stays first in the stacking order.
    f.session->beginAnnotationDrag(first, {20, 40});
    f.session->continueAnnotationDrag({-50, 40}, false);
    // The pointer at x -50 is held at 0. From the press at x 20 that is a shift of -20, so the
    // shape's left edge goes from 20 to 0.
    EXPECT_EQ(f.session->displayedAnnotations().first(), first.translated(-20, 0));
    EXPECT_EQ(f.session->displayedAnnotations().size(), 2);
    f.session->endAnnotationDrag();
    EXPECT_EQ(f.session->annotationDocument().annotations().first().bounds, Rect(0, 20, 60, 40));
    EXPECT_EQ(f.session->selectedAnnotationID(), first.id);
    EXPECT_EQ(f.session->annotationDocument().undoStates().size(), steps + 1);
}

// A stroke along one line, or a pen's single click, is a mark like any other: it is drawn and
// takes its undo step. (A highlighter's box around such a stroke used to be flat, and the
// mark was dropped as empty.)
TEST(CaptureSessionEditing, StraightStrokesAndClicksAreDrawnAndUndoable)
{
    struct Case {
        const char* what;
        AnnotationTool tool;
        QList<Point> path;  // press, then each drag position; all pass through (200, 150)
    };
    // Vertical, level and single-point strokes have boxes with no width or no height. The slanted
    // highlighter is the ordinary case beside them, from (190, 140) to (210, 160) with (200, 150)
    // halfway.
    const Case cases[] = {
        {"horizontal highlighter", AnnotationTool::highlighter, {{100, 150}, {300, 150}}},
        {"vertical highlighter", AnnotationTool::highlighter, {{200, 100}, {200, 200}}},
        {"slanted highlighter", AnnotationTool::highlighter, {{190, 140}, {210, 160}}},
        {"horizontal pen", AnnotationTool::pen, {{100, 150}, {150, 150}, {300, 150}}},
        {"vertical pen", AnnotationTool::pen, {{200, 100}, {200, 200}}},
        {"pen click", AnnotationTool::pen, {{200, 150}}},
        {"horizontal line", AnnotationTool::line, {{100, 150}, {300, 150}}},
        {"vertical line", AnnotationTool::line, {{200, 100}, {200, 200}}},
        {"horizontal arrow", AnnotationTool::arrow, {{100, 150}, {300, 150}}},
        {"vertical arrow", AnnotationTool::arrow, {{200, 200}, {200, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture f;
        f.select({0, 0}, {400, 300});
        // Rendered before the stroke, so the pixel check needs no knowledge of the mark's colour
        // or of the picture beneath it.
        const QImage before = f.session->renderImage();
        f.session->selectTool(c.tool);
        f.session->beginAnnotationDrag(std::nullopt, c.path.first());
        // The first point was already used as the press. A path of one point skips the loop and
        // becomes a plain click.
        for (qsizetype i = 1; i < c.path.size(); ++i)
            f.session->continueAnnotationDrag(c.path.at(i), false);
        f.session->endAnnotationDrag();

        ASSERT_EQ(f.session->annotationDocument().annotations().size(), 1);
        // The whole stroke is one step however many positions it passed through, so the single
        // undo below removes it completely.
        EXPECT_EQ(f.session->annotationDocument().undoStates().size(), 1);
        const QImage after = f.session->renderImage();
        ASSERT_EQ(after.size(), before.size());
        // The image is 400 × 300 pixels; (200, 150) is its middle either way up.
        EXPECT_NE(after.pixel(200, 150), before.pixel(200, 150));
        f.session->undo();
        EXPECT_TRUE(f.session->annotationDocument().annotations().isEmpty());
    }
}

TEST(CaptureSessionEditing, AHighlighterBandStaysInsideTheSelection)
{
    SessionFixture f;
    // The two points are opposite corners, so the selection covers x 100 to 300 and y 100 to 200.
    f.select({100, 100}, {300, 200});
    f.session->selectTool(AnnotationTool::highlighter);
    f.session->beginAnnotationDrag(std::nullopt, {150, 100});
    f.session->continueAnnotationDrag({250, 100}, false);
    f.session->endAnnotationDrag();
    ASSERT_EQ(f.session->annotationDocument().annotations().size(), 1);
    const Rect band = f.session->annotationDocument().annotations().first().bounds;
    // The stroke runs along the selection's bottom edge at y 100, so a band centred on it would
    // reach outside. The stored box starts at the edge and rises 16 from it, and its width is
    // exactly the stroke from 150 to 250.
    EXPECT_EQ(band, Rect(150, 100, 100, 16));
}
