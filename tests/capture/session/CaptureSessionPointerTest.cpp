/*
 * Feeds pointer and tool input to a capture session and checks what becomes of the selection, its
 * annotations, the undo history and the reports to the tour and the usage counters. Presses, drags
 * and releases go straight to the session in model points, without real mouse events or overlay
 * windows. Many tests start from a shared state with one selection and one drawn rectangle, with
 * the log emptied, so that what they count comes from their own input. Where several inputs are
 * tried from the same state, each gets a new fixture, because an accepted input changes what the
 * next one would meet.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using Kind = CaptureTourInteraction::Kind;
using Counter = ProductUsageReporter::Counter;

namespace {

// What the drag in prepared() from (100, 100) to (300, 200) gives, and what undo has to bring back
// later.
const Rect kSelection(100, 100, 200, 100);

// A selection with one rectangle annotation, no tool chosen, and then the tour's setting.
std::unique_ptr<SessionFixture> prepared(std::optional<CaptureTourInteraction> tour)
{
    // The tour is set last because some of its stages refuse selecting or drawing; under
    // "reading", for example, neither the selection nor the rectangle could be made.
    auto fixture = std::make_unique<SessionFixture>();
    fixture->select({100, 100}, {300, 200});
    fixture->draw(AnnotationTool::rectangle, {120, 120}, {160, 150});
    // With a tool still chosen, the right button would drop the tool first and leave the selection
    // alone.
    fixture->session->selectTool(std::nullopt);
    fixture->session->setTourInteraction(tour);
    // The setup reports events of its own, so the log starts afresh for the counts in the tests.
    fixture->log = {};
    return fixture;
}

}  // namespace

TEST(CaptureSessionPointer, TourGatesEachKindOfInput)
{
    // Each flag says whether that input gets through at the given stage; annotation covers
    // choosing a tool, undo and dragging a mark.
    struct Case {
        const char* name;
        std::optional<CaptureTourInteraction> tour;
        bool selection;
        bool rightButton;
        bool annotation;
    };
    const Case cases[] = {
        {"no tour", std::nullopt, true, true, true},
        {"selection", CaptureTourInteraction::selection(), true, true, false},
        {"annotation", CaptureTourInteraction::annotation(), false, true, true},
        {"reading", CaptureTourInteraction::reading(), false, false, false},
        {"pin", CaptureTourInteraction::pin(), false, false, false},
        {"processing", CaptureTourInteraction::processing(ProcessMode::ocr), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto f = prepared(c.tour);
            f->select({10, 10}, {60, 50});
            // Comparing with the flag checks both outcomes: an accepted drag gives the new 50 × 40
            // rectangle, a refused one leaves the old selection of 200 × 100.
            EXPECT_EQ(f->session->selection().rect() == Rect(10, 10, 50, 40), c.selection);
            EXPECT_EQ(f->log.count(CaptureTourEvent::Kind::selectionFinished), c.selection ? 1 : 0);
        }
        {
            auto f = prepared(c.tour);
            f->session->rightMouseDown();
            EXPECT_EQ(!f->session->selection().isValid(), c.rightButton);
        }
        {
            auto f = prepared(c.tour);
            f->session->selectTool(AnnotationTool::arrow);
            EXPECT_EQ(f->session->annotationTool() == AnnotationTool::arrow, c.annotation);
            EXPECT_EQ(f->log.count(CaptureTourEvent::Kind::annotationToolSelected), c.annotation ? 1 : 0);
        }
        {
            auto f = prepared(c.tour);
            f->session->undo();
            // There is a single mark, so an accepted undo empties the document and a refused one
            // leaves it there.
            EXPECT_EQ(f->session->annotationDocument().annotations().isEmpty(), c.annotation);
        }
        {
            auto f = prepared(c.tour);
            const CaptureAnnotation hit = f->session->annotationDocument().annotations().first();
            // The point lies on the left edge of the rectangle, which runs from (120, 120) to
            // (160, 150).
            f->session->beginAnnotationDrag(hit, {120, 135});
            EXPECT_EQ(f->session->annotationDrag().has_value(), c.annotation);
        }
    }
}

TEST(CaptureSessionPointer, OnlyAPressAwayFromTheSelectionDiscardsTheAnnotations)
{
    struct Case {
        const char* name;
        Point press;
        bool keeps;
    };
    // The selection spans x 100 to 300 and y 100 to 200. The second press is 5 points beyond the
    // corner and the third 7 below the bottom edge, both still within reach of a handle; the last
    // is 50 points away in both directions.
    const Case cases[] = {
        {"inside", {200, 150}, true},
        {"on a corner handle, just outside", {95, 95}, true},
        {"on an edge handle's margin", {200, 207}, true},
        {"outside", {50, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = prepared(std::nullopt);
        ASSERT_EQ(f->session->annotationDocument().undoStates().size(), 1);
        f->session->selectionMouseDown(c.press);
        EXPECT_EQ(f->session->annotationDocument().annotations().size(), c.keeps ? 1 : 0);
        // The document's own history goes together with its annotations. Undo for the replaced
        // selection does not come from here, as the next test shows.
        EXPECT_EQ(f->session->annotationDocument().undoStates().size(), c.keeps ? 1 : 0);
        f->session->selectionMouseUp();
    }
}

// A stray press away from the selection starts a new one, as it should, but the work it left
// behind comes back with undo: after the new selection's own steps, the old selection returns
// with its annotations and their history.
TEST(CaptureSessionPointer, UndoBringsBackTheSelectionAPressAwayReplaced)
{
    struct Case {
        const char* name;
        // The press is dragged into a new selection, or only clicked (no selection is left).
        bool dragsNewSelection;
        // The new selection gets an annotation of its own, undone first.
        bool annotatesNewSelection;
    };
    const Case cases[] = {
        {"a click away", false, false},
        {"a new selection", true, false},
        {"a new selection with its own mark", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = prepared(std::nullopt);
        const QList<CaptureAnnotation> drawn = f->session->annotationDocument().annotations();
        ASSERT_EQ(drawn.size(), 1);
        if (c.dragsNewSelection)
            f->select({20, 210}, {90, 280});
        else {
            // Pressed and released on one spot: the old selection goes and no new one takes its
            // place.
            f->session->selectionMouseDown({50, 50});
            f->session->selectionMouseUp();
        }
        EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
        // The document is empty at this point, so what can be undone is the replacement of the
        // selection itself.
        EXPECT_TRUE(f->session->canUndo());
        if (c.annotatesNewSelection) {
            f->draw(AnnotationTool::rectangle, {30, 220}, {70, 260});
            f->session->selectTool(std::nullopt);
            // Takes back the new selection's own mark only. The selection stays, and the older one
            // has to wait for another undo.
            f->session->undo();
            EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
            EXPECT_EQ(f->session->selection().rect(), Rect(20, 210, 70, 70));
        }

        // The new selection has no steps left, so this undo goes past it to the one it replaced.
        f->session->undo();
        EXPECT_EQ(f->session->selection().rect(), kSelection);
        EXPECT_EQ(f->session->annotationDocument().annotations(), drawn);
        // Its own history came back too: one more undo takes the mark away.
        f->session->undo();
        EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
        EXPECT_EQ(f->session->selection().rect(), kSelection);
        // The restored selection was the first one, and with its drawing undone nothing lies
        // behind it; running out of steps does not end the capture.
        EXPECT_FALSE(f->session->canUndo());
        EXPECT_FALSE(f->session->ended());
    }
}

// A new selection over one without annotations keeps nothing to bring back.
TEST(CaptureSessionPointer, ANewSelectionOverAnEmptyOneLeavesNothingToUndo)
{
    SessionFixture f;
    f.select({100, 100}, {300, 200});
    f.select({20, 210}, {90, 280});
    EXPECT_FALSE(f.session->canUndo());
    f.session->undo();
    EXPECT_EQ(f.session->selection().rect(), Rect(20, 210, 70, 70));
}

TEST(CaptureSessionPointer, TheRightButtonPeelsTheToolThenTheSelectionThenEndsTheCapture)
{
    auto f = prepared(std::nullopt);
    f->session->selectTool(AnnotationTool::pen);
    // Choosing the pen was reported too, and would spoil the count of one event after the first
    // press.
    f->log = {};

    f->session->rightMouseDown();
    EXPECT_FALSE(f->session->annotationTool());
    EXPECT_TRUE(f->session->selection().isValid());
    ASSERT_EQ(f->log.tourEvents.size(), 1);
    // Dropping the tool is reported as a choice of no tool, not as an event of its own kind.
    EXPECT_EQ(f->log.tourEvents[0], CaptureTourEvent::annotationToolSelected(std::nullopt));

    f->session->rightMouseDown();
    EXPECT_FALSE(f->session->selection().isValid());
    // The annotations and their history belong to the selection and are cleared with it, while the
    // capture stays open for another one.
    EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
    EXPECT_TRUE(f->session->annotationDocument().undoStates().isEmpty());
    EXPECT_EQ(f->log.tourEvents.last(), CaptureTourEvent::selectionCleared());
    EXPECT_FALSE(f->session->ended());

    // Neither a tool nor a selection is left to drop, so this press ends the capture.
    f->session->rightMouseDown();
    EXPECT_TRUE(f->session->ended());
    EXPECT_EQ(f->log.finishes, 1);
    EXPECT_EQ(f->log.tourEvents.last(), CaptureTourEvent::ended());
}

TEST(CaptureSessionPointer, ClearingDropsARunningDragBeforeTheSelectedAnnotation)
{
    auto f = prepared(std::nullopt);
    const CaptureAnnotation hit = f->session->annotationDocument().annotations().first();
    f->session->beginAnnotationDrag(hit, {120, 135});
    // The move exists only in the draft until the drag ends. That is why dropping the drag leaves
    // the annotation in the document equal to the one first hit.
    f->session->continueAnnotationDrag({150, 160}, false);

    EXPECT_TRUE(f->session->clearInteraction());
    EXPECT_FALSE(f->session->annotationDrag());
    EXPECT_FALSE(f->session->annotationDraft());
    EXPECT_EQ(f->session->selectedAnnotationID(), hit.id);
    EXPECT_EQ(f->session->annotationDocument().annotations().first(), hit);

    // One layer goes with each call: the drag went first, now the selected annotation. The result
    // is true while there was something to drop, and false once nothing is left.
    EXPECT_TRUE(f->session->clearInteraction());
    EXPECT_FALSE(f->session->selectedAnnotationID());
    EXPECT_FALSE(f->session->clearInteraction());
}

TEST(CaptureSessionPointer, APracticePressOutsideTheCardIsIgnoredUntilTheNextPress)
{
    SessionFixture f;
    f.session->setTourInteraction(CaptureTourInteraction::selection());
    f.session->setPracticeSelectionTarget(Rect(100, 100, 50, 50));
    // The card is grown by 14 points on each side: 100 − 14 = 86 for the origin and 50 + 2 × 14 =
    // 78 for the size.
    ASSERT_EQ(f.session->practiceSelectionBounds(), Rect(86, 86, 78, 78));

    // A rejected press also swallows the drag and the release that follow it. The release clears
    // the mark, so the next press is judged anew.
    f.session->selectionMouseDown({20, 20});
    EXPECT_TRUE(f.session->rejectedPracticeSelection());
    f.session->selectionMouseDragged({300, 250});
    f.session->selectionMouseUp();
    EXPECT_FALSE(f.session->rejectedPracticeSelection());
    EXPECT_FALSE(f.session->selection().isValid());
    EXPECT_TRUE(f.log.tourEvents.isEmpty());
    EXPECT_TRUE(f.log.usage.isEmpty());

    // Inside the grown card the drag is held to it.
    f.select({90, 90}, {390, 290});
    // The bounds end at 86 + 78 = 164, so a drag from 90 towards (390, 290) stops there and leaves
    // 164 − 90 = 74 each way.
    EXPECT_EQ(f.session->selection().rect(), Rect(90, 90, 74, 74));
    EXPECT_EQ(f.log.tourEvents, (QList<CaptureTourEvent> {CaptureTourEvent::selectionFinished(Rect(90, 90, 74, 74))}));

    // No practice bounds without a usable target.
    f.session->setPracticeSelectionTarget(Rect(100, 100, 0, 50));
    EXPECT_FALSE(f.session->practiceSelectionBounds());
    f.session->setPracticeSelectionTarget(Rect(1000, 1000, 50, 50));
    EXPECT_FALSE(f.session->practiceSelectionBounds());
}

TEST(CaptureSessionPointer, TheCaptureCountsOnceAndEveryValidSelectionIsReported)
{
    SessionFixture f;
    f.select({10, 10}, {60, 60});
    f.select({200, 200}, {201, 250});  // one point wide: not a selection
    EXPECT_FALSE(f.session->selection().isValid());
    f.select({100, 100}, {150, 120});

    // Of three drags the first and the last are valid: two reports to the tour, but one capture
    // counted for the whole session.
    EXPECT_EQ(f.log.count(Counter::capture), 1);
    EXPECT_EQ(f.log.count(CaptureTourEvent::Kind::selectionFinished), 2);
    EXPECT_EQ(f.log.tourEvents.last(), CaptureTourEvent::selectionFinished(Rect(100, 100, 50, 20)));
}

TEST(CaptureSessionPointer, AnExplainCaptureExplainsItsFirstValidSelection)
{
    SessionFixture f({}, CaptureIntent::explain);
    EXPECT_TRUE(f.session->automaticExplanationPending());
    // A drag of one point each way is no selection, so the explanation stays pending for the next
    // one.
    f.select({10, 10}, {11, 11});
    EXPECT_TRUE(f.session->automaticExplanationPending());
    f.select({10, 10}, {60, 60});
    EXPECT_FALSE(f.session->automaticExplanationPending());
}

TEST(CaptureSessionPointer, AVariantReplacesTheSelectedAnnotationsToolWithinItsFamily)
{
    auto f = prepared(std::nullopt);
    const CaptureAnnotation rectangle = f->session->annotationDocument().annotations().first();
    // A drag begun on a mark and ended without movement works as a click and leaves that mark
    // selected.
    f->session->beginAnnotationDrag(rectangle, {120, 135});
    f->session->endAnnotationDrag();
    ASSERT_EQ(f->session->selectedAnnotationID(), rectangle.id);
    const qsizetype steps = f->session->annotationDocument().undoStates().size();

    // The pen is of another family than the rectangle, so the call does nothing: the mark, the
    // history and the chosen tool stay as they are.
    f->session->selectVariant(AnnotationTool::pen);
    EXPECT_EQ(f->session->annotationDocument().annotations().first().tool, AnnotationTool::rectangle);
    EXPECT_EQ(f->session->annotationDocument().undoStates().size(), steps);
    EXPECT_FALSE(f->session->annotationTool());

    f->session->selectVariant(AnnotationTool::ellipse);
    const CaptureAnnotation ellipse = f->session->annotationDocument().annotations().first();
    EXPECT_EQ(ellipse.tool, AnnotationTool::ellipse);
    // Only the tool changes. Style and bounds are carried over, and the change is a single step
    // for undo.
    EXPECT_EQ(ellipse.style, rectangle.style);
    EXPECT_EQ(ellipse.bounds, rectangle.bounds);
    EXPECT_EQ(f->session->annotationDocument().undoStates().size(), steps + 1);

    // Without a selected annotation a variant chooses the tool.
    f->session->clearInteraction();
    f->session->selectVariant(AnnotationTool::highlighter);
    EXPECT_EQ(f->session->annotationTool(), AnnotationTool::highlighter);
    // The highlighter is remembered as the variant to use for the pen's family, and the style
    // switches to the highlighter's default.
    EXPECT_EQ(f->preferences.variant(AnnotationTool::pen), AnnotationTool::highlighter);
    EXPECT_EQ(f->session->annotationStyle(), AnnotationPreferences::defaultStyle(AnnotationTool::highlighter));
}

TEST(CaptureSessionPointer, ANewDrawingIsCommittedOnceAndReported)
{
    SessionFixture f;
    f.select({100, 100}, {300, 200});
    f.session->selectTool(AnnotationTool::arrow);
    f.log = {};

    f.session->beginAnnotationDrag(std::nullopt, {120, 120});
    f.session->continueAnnotationDrag({150, 130}, false);
    f.session->continueAnnotationDrag({180, 140}, false);
    // A drawing in progress stays out of the document, so its two moves end up as one annotation
    // and one undo step.
    EXPECT_TRUE(f.session->annotationDocument().annotations().isEmpty());
    f.session->endAnnotationDrag();

    ASSERT_EQ(f.session->annotationDocument().annotations().size(), 1);
    EXPECT_EQ(f.session->annotationDocument().undoStates().size(), 1);
    // An arrow keeps its start and its latest end; the point passed on the way, (150, 130), is
    // gone.
    EXPECT_EQ(f.session->annotationDocument().annotations().first().points, (QList<Point> {{120, 120}, {180, 140}}));
    EXPECT_FALSE(f.session->selectedAnnotationID());
    EXPECT_EQ(f.log.usage, (QList<Counter> {Counter::annotation}));
    EXPECT_EQ(
        f.log.tourEvents, (QList<CaptureTourEvent> {CaptureTourEvent::annotationCommitted(AnnotationTool::arrow)}));

    // A click without movement is no arrow: nothing added, nothing reported.
    f.session->beginAnnotationDrag(std::nullopt, {200, 150});
    f.session->endAnnotationDrag();
    EXPECT_EQ(f.session->annotationDocument().annotations().size(), 1);
    EXPECT_EQ(f.log.tourEvents.size(), 1);
    EXPECT_EQ(f.log.usage.size(), 1);

    // Outside the selection, or with the text tool, nothing starts.
    f.session->beginAnnotationDrag(std::nullopt, {50, 50});
    EXPECT_FALSE(f.session->annotationDrag());
    // The next press lies inside the selection, so the text tool alone is the reason that no drag
    // begins.
    f.session->selectTool(AnnotationTool::text);
    f.session->beginAnnotationDrag(std::nullopt, {150, 150});
    EXPECT_FALSE(f.session->annotationDrag());
}
