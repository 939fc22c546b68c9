/*
 * Drives AnnotationEditor the way a view would: choose a tool, press, move, release, then look at
 * the document, the draft and the selection. With a drawing tool chosen, a drag creates an
 * annotation; with no tool, a drag begun on an existing annotation selects and moves it. What is
 * being dragged shows in displayedAnnotations, while the document changes at endDrag. Style
 * changes go to the selected annotation if there is one, otherwise into the preferences for the
 * chosen tool.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "capture/annotations/AnnotationEditor.h"

using AnnotationTestSupport::annotation;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

const Rect kSelection(0, 0, 200, 100);

// An editor with its own preferences and `tool` chosen.
struct EditorFixture {
    explicit EditorFixture(std::optional<AnnotationTool> tool = std::nullopt)
    {
        if (tool)
            editor.selectTool(tool);
    }

    // Draws with the chosen tool from `from` to `to` and returns what was added.
    CaptureAnnotation draw(Point from, Point to)
    {
        EXPECT_TRUE(editor.beginDrag(std::nullopt, from));
        editor.continueDrag(to, false, kSelection);
        // Suits only drags that leave an annotation: a click with a box tool ends as committed,
        // and this expectation would fail.
        EXPECT_EQ(editor.endDrag(), AnnotationEditor::DragEnd::added);
        return editor.document().annotations().last();
    }

    // Declared before the editor, which is constructed from it; members are built in this order
    // and destroyed in the reverse one.
    AnnotationPreferences preferences;
    AnnotationEditor editor {preferences};
};

}  // namespace

TEST(AnnotationEditor, DrawingNeedsAToolThatDrawsWithADrag)
{
    using End = AnnotationEditor::DragEnd;
    struct Case {
        const char* name;
        std::optional<AnnotationTool> tool;
        bool starts;
        // What a click without a move leaves: a pen's dot is kept, an empty box is not.
        End end;
    };
    const Case cases[] = {
        {"no tool", std::nullopt, false, End::noDrag},
        {"text", AnnotationTool::text, false, End::noDrag},
        {"rectangle", AnnotationTool::rectangle, true, End::committed},
        {"pen", AnnotationTool::pen, true, End::added},
        {"highlighter", AnnotationTool::highlighter, true, End::committed},
        {"mosaic", AnnotationTool::mosaic, true, End::committed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f(c.tool);
        EXPECT_EQ(f.editor.beginDrag(std::nullopt, {10, 10}, kSelection), c.starts);
        EXPECT_EQ(f.editor.drag().has_value(), c.starts);
        // The draft is shown before it belongs to the document, so a started drag counts as one
        // entry here.
        EXPECT_EQ(f.editor.displayedAnnotations().size(), c.starts ? 1 : 0);
        EXPECT_EQ(f.editor.endDrag(), c.end);
        EXPECT_EQ(f.editor.document().annotations().size(), c.end == End::added ? 1 : 0);
        EXPECT_FALSE(f.editor.drag());
        EXPECT_TRUE(f.editor.displayedAnnotations().size() == f.editor.document().annotations().size());
    }
    // A press whose drag stays where it began is a click too.
    EditorFixture f(AnnotationTool::highlighter);
    ASSERT_TRUE(f.editor.beginDrag(std::nullopt, {10, 10}, kSelection));
    // The repeated point must not count as a stroke: the highlighter's minimum band would
    // otherwise turn a click into a visible mark.
    f.editor.continueDrag({10, 10}, false, kSelection);
    EXPECT_EQ(f.editor.endDrag(), End::committed);
    EXPECT_TRUE(f.editor.document().annotations().isEmpty());
}

TEST(AnnotationEditor, ADrawnShapeStaysInsideTheSelectionAndShiftConstrainsIt)
{
    struct Case {
        const char* name;
        AnnotationTool tool;
        Point pointer;
        bool constrained;
        Point end;
    };
    // Each drag starts at (50, 50). For the square the pointer is 30 right and 20 down; the longer
    // side wins, so the end is (80, 20). In the ellipse row the longer side would be 140, but only
    // 50 is left up to y = 100, so both sides become 50. The line keeps its drawn length, the root
    // of 40² + 5² or about 40.3, and turns to the horizontal.
    const Case cases[] = {
        {"held inside", AnnotationTool::rectangle, {500, -40}, false, {200, 0}},
        {"square", AnnotationTool::rectangle, {80, 30}, true, {80, 20}},
        {"square up to the edge", AnnotationTool::ellipse, {190, 95}, true, {100, 100}},
        {"horizontal line", AnnotationTool::line, {90, 55}, true, {50 + std::hypot(40.0, 5.0), 50}},
        {"diagonal arrow shortened to fit", AnnotationTool::arrow, {150, 140}, true, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f(c.tool);
        const Point start {50, 50};
        ASSERT_TRUE(f.editor.beginDrag(std::nullopt, start));
        ASSERT_TRUE(f.editor.continueDrag(c.pointer, c.constrained, kSelection));
        const QList<Point>& points = f.editor.draft()->points;
        ASSERT_EQ(points.size(), 2);
        EXPECT_NEAR(points.last().x, c.end.x, 1e-9);
        EXPECT_NEAR(points.last().y, c.end.y, 1e-9);
    }
}

TEST(AnnotationEditor, APenDropsTinyStepsAndADrawingToolLeavesNothingSelected)
{
    EditorFixture f(AnnotationTool::pen);
    ASSERT_TRUE(f.editor.beginDrag(std::nullopt, {10, 10}));
    // This step is about 0.36 long and is dropped; the next one, 1 long measured from (10, 10), is
    // kept.
    f.editor.continueDrag({10.3, 10.2}, false, kSelection);
    f.editor.continueDrag({11, 10}, false, kSelection);
    EXPECT_EQ(f.editor.draft()->points, (QList<Point> {{10, 10}, {11, 10}}));
    EXPECT_EQ(f.editor.draft()->bounds, Rect(10, 10, 1, 0));
    EXPECT_EQ(f.editor.endDrag(), AnnotationEditor::DragEnd::added);
    EXPECT_EQ(f.editor.document().annotations().size(), 1);
    EXPECT_FALSE(f.editor.selectedID());
    EXPECT_FALSE(f.editor.draft());
}

TEST(AnnotationEditor, MovingAnAnnotationStartsFromTheGrabbedOneAndSelectsIt)
{
    EditorFixture f(AnnotationTool::rectangle);
    const CaptureAnnotation drawn = f.draw({20, 20}, {60, 50});
    f.editor.selectTool(std::nullopt);

    ASSERT_TRUE(f.editor.beginDrag(drawn, {30, 30}));
    EXPECT_EQ(f.editor.selectedID(), drawn.id);
    f.editor.continueDrag({70, 60}, false, kSelection);
    // The offset is counted from the press at (30, 30), not added up over the moves: (35, 32)
    // gives 5 and 2, so the box at (20, 20) lands on (25, 22), wherever the pointer went in
    // between.
    f.editor.continueDrag({35, 32}, false, kSelection);
    // Shown once, in its dragged place.
    const QList<CaptureAnnotation> shown = f.editor.displayedAnnotations();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().bounds, Rect(25, 22, 40, 30));
    // Moves touch the dragged copy alone; the document keeps the old place until endDrag, which is
    // why one undo takes back the whole drag.
    EXPECT_EQ(f.editor.document().annotations().first().bounds, drawn.bounds);

    EXPECT_EQ(f.editor.endDrag(), AnnotationEditor::DragEnd::committed);
    EXPECT_EQ(f.editor.document().annotations().first().bounds, Rect(25, 22, 40, 30));
    EXPECT_EQ(f.editor.selectedID(), drawn.id);
    f.editor.undo();
    EXPECT_EQ(f.editor.document().annotations().first().bounds, drawn.bounds);
    EXPECT_FALSE(f.editor.selectedID());
}

TEST(AnnotationEditor, AVariantStaysWithinItsFamily)
{
    struct Case {
        const char* name;
        AnnotationTool drawn;
        AnnotationTool chosen;
        AnnotationEditor::VariantChange change;
        AnnotationTool result;
    };
    // Rectangle and ellipse form one family, line and arrow another, pen and highlighter a third.
    // A choice outside the family answers unchanged, just as the same tool does.
    const Case cases[] = {
        {"rectangle to ellipse", AnnotationTool::rectangle, AnnotationTool::ellipse,
            AnnotationEditor::VariantChange::changed, AnnotationTool::ellipse},
        {"arrow to line", AnnotationTool::arrow, AnnotationTool::line, AnnotationEditor::VariantChange::changed,
            AnnotationTool::line},
        {"pen to highlighter", AnnotationTool::pen, AnnotationTool::highlighter,
            AnnotationEditor::VariantChange::changed, AnnotationTool::highlighter},
        {"same tool", AnnotationTool::arrow, AnnotationTool::arrow, AnnotationEditor::VariantChange::unchanged,
            AnnotationTool::arrow},
        {"another family", AnnotationTool::rectangle, AnnotationTool::line, AnnotationEditor::VariantChange::unchanged,
            AnnotationTool::rectangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f(c.drawn);
        const CaptureAnnotation drawn = f.draw({20, 20}, {60, 50});
        f.editor.selectTool(std::nullopt);
        EXPECT_EQ(f.editor.selectVariant(c.chosen), AnnotationEditor::VariantChange::noSelection);
        // A press and release without a move selects the annotation; later tests select in the
        // same way.
        f.editor.beginDrag(drawn, {20, 20});
        f.editor.endDrag();
        EXPECT_EQ(f.editor.selectVariant(c.chosen), c.change);
        EXPECT_EQ(f.editor.document().annotations().first().tool, c.result);
    }
    // A highlighter takes the highlighter's remembered style.
    EditorFixture f(AnnotationTool::pen);
    const CaptureAnnotation drawn = f.draw({20, 20}, {60, 50});
    f.editor.selectTool(std::nullopt);
    f.editor.beginDrag(drawn, {20, 20});
    f.editor.endDrag();
    f.editor.selectVariant(AnnotationTool::highlighter);
    EXPECT_EQ(f.editor.document().annotations().first().style, f.preferences.style(AnnotationTool::highlighter));
    EXPECT_EQ(f.editor.style(), f.preferences.style(AnnotationTool::highlighter));
}

TEST(AnnotationEditor, AStyleGoesToTheSelectionOrIsRememberedForTheTool)
{
    EditorFixture f(AnnotationTool::rectangle);
    // No annotation is selected, so the value goes to the preferences, held to a limit first: a
    // width of 90 becomes 40, a font size of 2 becomes 10 and one of 200 becomes 72.
    EXPECT_EQ(f.editor.setWidth(90, kSelection), AnnotationEditor::StyleChange::styleOnly);
    EXPECT_EQ(f.editor.style().width, 40);
    EXPECT_EQ(f.preferences.style(AnnotationTool::rectangle).width, 40);
    EXPECT_EQ(f.editor.setFontSize(2, kSelection), AnnotationEditor::StyleChange::styleOnly);
    EXPECT_EQ(f.editor.style().fontSize, 10);
    EXPECT_EQ(f.editor.setFontSize(200, kSelection), AnnotationEditor::StyleChange::styleOnly);
    EXPECT_EQ(f.editor.style().fontSize, 72);

    const CaptureAnnotation drawn = f.draw({20, 20}, {60, 50});
    f.editor.selectTool(std::nullopt);
    f.editor.beginDrag(drawn, {20, 20});
    f.editor.endDrag();
    // Read after drawing and before the colour change, to show below that recolouring the selected
    // annotation leaves the tool's own style alone.
    const AnnotationStyle remembered = f.preferences.style(AnnotationTool::rectangle);
    EXPECT_EQ(f.editor.setColor(AnnotationColor::blue, kSelection), AnnotationEditor::StyleChange::annotationChanged);
    EXPECT_EQ(f.editor.document().annotations().first().style.color, AnnotationColor::blue);
    EXPECT_EQ(f.preferences.style(AnnotationTool::rectangle), remembered);
}

TEST(AnnotationEditor, ATextThatWouldNoLongerFitKeepsItsSize)
{
    EditorFixture f;
    CaptureAnnotation text = annotation(AnnotationTool::text, Rect(10, 70, 60, 25));
    text.text = QStringLiteral("Hello");
    text.style.fontSize = 12;
    text.points = {Point {10, 70}};
    f.editor.beginTextEditing(text);
    EXPECT_EQ(f.editor.tool(), AnnotationTool::text);
    EXPECT_TRUE(f.editor.displayedAnnotations().isEmpty());
    f.editor.finishTextEditing(text, text.id);
    ASSERT_EQ(f.editor.document().annotations().size(), 1);
    EXPECT_FALSE(f.editor.editingTextID());
    f.editor.selectTool(std::nullopt);
    f.editor.beginDrag(text, {10, 80});
    f.editor.endDrag();

    // At 72 points the text would no longer fit the selection, so neither the annotation nor the
    // style shown may change.
    EXPECT_EQ(f.editor.setFontSize(72, kSelection), AnnotationEditor::StyleChange::refused);
    EXPECT_EQ(f.editor.document().annotations().first(), text);
    EXPECT_EQ(f.editor.style(), text.style);

    EXPECT_EQ(f.editor.setFontSize(14, kSelection), AnnotationEditor::StyleChange::annotationChanged);
    const CaptureAnnotation refitted = f.editor.document().annotations().first();
    EXPECT_EQ(refitted.style.fontSize, 14);
    EXPECT_TRUE(kSelection.contains(refitted.bounds));
    // The edge at maxY, the upper one with y pointing up, stays where it was, so a larger font
    // grows the box downwards.
    EXPECT_EQ(refitted.bounds.maxY(), text.bounds.maxY());

    // An emptied text is removed.
    CaptureAnnotation emptied = refitted;
    emptied.text.clear();
    f.editor.beginTextEditing(refitted);
    f.editor.finishTextEditing(emptied, refitted.id);
    EXPECT_TRUE(f.editor.document().annotations().isEmpty());
}

TEST(AnnotationEditor, TheSelectedAnnotationMovesAndGoesAsOneUndoStepEach)
{
    EditorFixture f(AnnotationTool::rectangle);
    EXPECT_FALSE(f.editor.nudgeSelected(1, 0));
    EXPECT_FALSE(f.editor.removeSelected());
    const CaptureAnnotation drawn = f.draw({20, 20}, {60, 50});
    f.editor.selectTool(std::nullopt);
    f.editor.beginDrag(drawn, {20, 20});
    f.editor.endDrag();

    EXPECT_TRUE(f.editor.nudgeSelected(0.5, -1));
    EXPECT_EQ(f.editor.document().annotations().first().bounds, Rect(20.5, 19, 40, 30));
    EXPECT_TRUE(f.editor.removeSelected());
    EXPECT_TRUE(f.editor.document().annotations().isEmpty());
    EXPECT_FALSE(f.editor.selectedID());
    // The removal and the nudge are separate steps: the first undo brings back the moved box, the
    // second its old place at (20, 20).
    f.editor.undo();
    EXPECT_EQ(f.editor.document().annotations().first().bounds, Rect(20.5, 19, 40, 30));
    f.editor.undo();
    EXPECT_EQ(f.editor.document().annotations().first().bounds, drawn.bounds);
    f.editor.redo();
    EXPECT_EQ(f.editor.document().annotations().first().bounds, Rect(20.5, 19, 40, 30));

    // Answers false because there is nothing left to clear: no tool is chosen, and the removal
    // ended the selection, which undo and redo did not bring back.
    EXPECT_FALSE(f.editor.clearToolAndSelection());
    // Clearing drops the history as well, so the emptied list cannot be undone.
    f.editor.clearDocument();
    EXPECT_TRUE(f.editor.document().undoStates().isEmpty());
}
