/*
 * Feeds key presses to a started capture session and checks which ones it takes and what they
 * change. A true result means the key was consumed, even if it had no effect, and false means it
 * is passed on to whoever else may want it. What a key does depends on the state at that moment:
 * an open text editor, the tour, a valid selection, the chosen tool and the selected annotation.
 * The last test sends events through the application instead, so that the session's own key
 * monitor has to catch them. On macOS Qt reports Command as the Control modifier and Control as
 * the Meta modifier, which is how the key tables are to be read.
 */
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::Point;
using CaptureCore::Rect;
using Counter = ProductUsageReporter::Counter;

namespace {

// Key events built here carry no native scan code, as on the offscreen platform; the key
// position then comes from the key a US keyboard types.
bool press(SessionFixture& f, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The event is handed straight to the session with an overlay as the receiver, so neither
    // keyboard focus nor the event loop plays a part. The overlay list must not be empty, which is
    // why the tests here use a started session.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return f.session->handleKeyDown(&event, f.session->overlays().first());
}

std::unique_ptr<SessionFixture> started(std::vector<CaptureCore::DisplaySnapshot> snapshots = {})
{
    // No snapshots given means a single display of 400 by 300 points.
    if (snapshots.empty())
        snapshots.push_back(makeSnapshot(Rect(0, 0, 400, 300)));
    auto f = std::make_unique<SessionFixture>(std::move(snapshots));
    f->session->start();
    return f;
}

}  // namespace

TEST(CaptureSessionKeyboard, ToolLettersChooseToolsOnlyOverAValidSelection)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool validSelection;
        bool handled;
        std::optional<AnnotationTool> tool;
    };
    // The pen is chosen before each key, so pen in the last column means the tool was left alone,
    // and no value means it was put away. For the P row the tool is pen either way, so only the
    // handled flag shows that the key worked. Shift does not matter to a tool letter, but Control
    // and Option do.
    const Case cases[] = {
        {"R", Qt::Key_R, Qt::NoModifier, true, true, AnnotationTool::rectangle},
        {"Shift-R", Qt::Key_R, Qt::ShiftModifier, true, true, AnnotationTool::rectangle},
        {"Control-R", Qt::Key_R, Qt::MetaModifier, true, false, AnnotationTool::pen},
        {"Option-R", Qt::Key_R, Qt::AltModifier, true, false, AnnotationTool::pen},
        {"R without a selection", Qt::Key_R, Qt::NoModifier, false, false, AnnotationTool::pen},
        {"A", Qt::Key_A, Qt::NoModifier, true, true, AnnotationTool::arrow},
        {"P", Qt::Key_P, Qt::NoModifier, true, true, AnnotationTool::pen},
        {"H", Qt::Key_H, Qt::NoModifier, true, true, AnnotationTool::highlighter},
        {"T", Qt::Key_T, Qt::NoModifier, true, true, AnnotationTool::text},
        {"M", Qt::Key_M, Qt::NoModifier, true, true, AnnotationTool::mosaic},
        {"V", Qt::Key_V, Qt::NoModifier, true, true, std::nullopt},
        {"E is no tool key", Qt::Key_E, Qt::NoModifier, true, false, AnnotationTool::pen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = started();
        f->select({10, 10}, {200, 150});
        f->session->selectTool(AnnotationTool::pen);
        // Cleared after the tool was chosen, so the case has a tool but nothing valid to draw in.
        if (!c.validSelection)
            f->session->selection().reset();
        EXPECT_EQ(press(*f, c.key, c.modifiers), c.handled);
        EXPECT_EQ(f->session->annotationTool(), c.tool);
    }
}

TEST(CaptureSessionKeyboard, EscPeelsOneLevelPerPressThenEndsTheCapture)
{
    auto f = started();
    f->select({10, 10}, {200, 150});
    f->session->selectTool(AnnotationTool::rectangle);

    // The first press only puts the tool away, and the capture and its selection go on. With no
    // tool left, the second press has nothing to peel off but the capture itself.
    EXPECT_TRUE(press(*f, Qt::Key_Escape));
    EXPECT_FALSE(f->session->annotationTool());
    EXPECT_FALSE(f->session->ended());

    EXPECT_TRUE(press(*f, Qt::Key_Escape));
    EXPECT_TRUE(f->session->ended());
    // The end must be reported exactly once, and the tour must hear of it as its last event.
    EXPECT_EQ(f->log.finishes, 1);
    EXPECT_EQ(f->log.tourEvents.last(), CaptureTourEvent::ended());
}

TEST(CaptureSessionKeyboard, AnOpenTextEditorKeepsItsKeys)
{
    auto f = started();
    f->select({10, 10}, {300, 250});
    OverlayWindow* overlay = f->session->overlays().first();
    // No existing annotation is passed, so this opens an editor for a new text at the given point.
    overlay->overlayView()->beginTextEditing(std::nullopt, {100, 100});
    AnnotationTextEditor* editor = overlay->overlayView()->textEditor();
    ASSERT_TRUE(editor);
    editor->setFocus();
    ASSERT_TRUE(f->session->editingTextID());

    // Returning false leaves the key to the editor, where R is a letter to type. If the session
    // took these keys, typing would switch tools and Esc would end the capture.
    EXPECT_FALSE(press(*f, Qt::Key_Escape));
    EXPECT_FALSE(press(*f, Qt::Key_R));
    EXPECT_FALSE(f->session->ended());

    // Closed without typing, Esc takes the tool, then the capture.
    overlay->overlayView()->finishTextEditing(false);
    EXPECT_FALSE(f->session->editingTextID());
    EXPECT_TRUE(press(*f, Qt::Key_Escape));
    EXPECT_FALSE(f->session->annotationTool());
    EXPECT_TRUE(press(*f, Qt::Key_Escape));
    EXPECT_TRUE(f->session->ended());
}

TEST(CaptureSessionKeyboard, CommandASelectsTheDisplayUnderThePointerAndCountsOnce)
{
    // Two displays side by side, covering x 0 to 400 and x 400 to 800, so the pointer at x 500 is
    // over the second one.
    auto f = started({makeSnapshot(Rect(0, 0, 400, 600), 1, 1), makeSnapshot(Rect(400, 0, 400, 600), 1, 2)});
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    // The cursor is placed in Qt's own screen coordinates, so the capture point has to be
    // converted first.
    QCursor::setPos(coordinates.toQt(Point {500, 100}).toPoint());

    EXPECT_TRUE(press(*f, Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(f->session->selection().rect(), Rect(400, 0, 400, 600));
    EXPECT_TRUE(press(*f, Qt::Key_A, Qt::ControlModifier));
    // The second press selects the same display again and must not count as another capture.
    EXPECT_EQ(f->log.count(Counter::capture), 1);
    // Selecting by key does not report anything to the tour.
    EXPECT_TRUE(f->log.tourEvents.isEmpty());

    // Off every display the key is still taken and the selection stays.
    QCursor::setPos(coordinates.toQt(Point {900, 100}).toPoint());
    EXPECT_TRUE(press(*f, Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(f->session->selection().rect(), Rect(400, 0, 400, 600));
}

TEST(CaptureSessionKeyboard, ArrowsNudgeByOneDevicePixel)
{
    // A scale of 2 means two pixels per point, so one press moves by half a point.
    auto f = started({makeSnapshot(Rect(0, 0, 400, 300), 2)});
    f->select({10, 10}, {110, 60});
    ASSERT_EQ(f->session->nudgeScale(), 2);

    EXPECT_TRUE(press(*f, Qt::Key_Right));
    EXPECT_TRUE(press(*f, Qt::Key_Up, Qt::ShiftModifier));
    // Right adds 0.5 to x and Up adds 0.5 to y, since y grows upward. Shift does not enlarge the
    // step, and the size stays 100 by 50.
    EXPECT_EQ(f->session->selection().rect(), Rect(10.5, 10.5, 100, 50));
    EXPECT_TRUE(press(*f, Qt::Key_Left));
    EXPECT_TRUE(press(*f, Qt::Key_Down));
    EXPECT_EQ(f->session->selection().rect(), Rect(10, 10, 100, 50));

    // A selected annotation moves instead, one step per press.
    f->draw(AnnotationTool::rectangle, {20, 20}, {60, 40});
    const CaptureAnnotation drawn = f->session->annotationDocument().annotations().first();
    f->session->selectTool(std::nullopt);
    // Press and release on the shape's left edge without moving, which selects it and adds no
    // step.
    f->session->beginAnnotationDrag(drawn, {20, 30});
    f->session->endAnnotationDrag();
    const qsizetype steps = f->session->annotationDocument().undoStates().size();
    EXPECT_TRUE(press(*f, Qt::Key_Left));
    // The left edge goes from 20 to 19.5, and the capture selection must not move along with it.
    EXPECT_EQ(f->session->annotationDocument().annotations().first().bounds, Rect(19.5, 20, 40, 20));
    EXPECT_EQ(f->session->annotationDocument().undoStates().size(), steps + 1);
    EXPECT_EQ(f->session->selection().rect(), Rect(10, 10, 100, 50));
}

TEST(CaptureSessionKeyboard, DeleteRemovesTheSelectedAnnotationOrPassesTheKeyOn)
{
    for (const int key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        auto f = started();
        f->select({10, 10}, {200, 150});
        f->draw(AnnotationTool::rectangle, {20, 20}, {60, 40});
        // A freshly drawn shape is not selected, so the key has nothing to remove and is passed
        // on.
        EXPECT_FALSE(press(*f, key));
        EXPECT_EQ(f->session->annotationDocument().annotations().size(), 1);

        const CaptureAnnotation drawn = f->session->annotationDocument().annotations().first();
        f->session->selectTool(std::nullopt);
        f->session->beginAnnotationDrag(drawn, {20, 30});
        f->session->endAnnotationDrag();
        EXPECT_TRUE(press(*f, key));
        EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
        // The selection has to go with the annotation, or it would name one that no longer exists.
        EXPECT_FALSE(f->session->selectedAnnotationID());
    }
}

TEST(CaptureSessionKeyboard, CommandKeysUndoAndRedo)
{
    auto f = started();
    f->select({10, 10}, {200, 150});
    f->draw(AnnotationTool::rectangle, {20, 20}, {60, 40});

    EXPECT_TRUE(press(*f, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_TRUE(f->session->annotationDocument().annotations().isEmpty());
    EXPECT_TRUE(press(*f, Qt::Key_Y, Qt::ControlModifier));
    EXPECT_EQ(f->session->annotationDocument().annotations().size(), 1);
    EXPECT_TRUE(press(*f, Qt::Key_Z, Qt::ControlModifier));
    // Shift with Command-Z is a second way to redo, next to Command-Y. The undo just before it
    // gives it something to bring back.
    EXPECT_TRUE(press(*f, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(f->session->annotationDocument().annotations().size(), 1);

    // Other Command combinations are not the session's.
    EXPECT_FALSE(press(*f, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(press(*f, Qt::Key_K, Qt::ControlModifier));
    // With Command held, R is not a tool letter, although a selection exists and R alone would
    // choose the rectangle.
    EXPECT_FALSE(press(*f, Qt::Key_R, Qt::ControlModifier));
}

TEST(CaptureSessionKeyboard, OutputKeysAreTaken)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    // Only the taking of the key is checked, not the output it starts. Return and the keypad's
    // Enter are different key codes, and Enter also carries the keypad modifier, so both need
    // their own row.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Command-C", Qt::Key_C, Qt::ControlModifier},
        {"Command-S", Qt::Key_S, Qt::ControlModifier},
        {"the pin binding", Qt::Key_T, Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each key, because an output may end the capture and would spoil the
        // next case.
        auto f = started();
        f->select({10, 10}, {200, 150});
        EXPECT_TRUE(press(*f, c.key, c.modifiers));
    }
}

TEST(CaptureSessionKeyboard, TheExplainBindingNeedsAValidSelection)
{
    auto f = started();
    f->session->setAutomaticExplanationPending(true);
    // The same letter without these modifiers chooses the arrow tool, and with Command it selects
    // a display, so the modifiers alone tell the three apart.
    const Qt::KeyboardModifiers explain = Qt::MetaModifier | Qt::ShiftModifier;
    EXPECT_FALSE(press(*f, Qt::Key_A, explain));
    // A refused press must leave the waiting automatic explanation alone. Only the accepted press
    // below clears it.
    EXPECT_TRUE(f->session->automaticExplanationPending());

    f->session->selection().set(Rect(10, 10, 100, 100));
    EXPECT_TRUE(press(*f, Qt::Key_A, explain));
    EXPECT_FALSE(f->session->automaticExplanationPending());
}

TEST(CaptureSessionKeyboard, DuringTheTourOnlyEscTheBindingsAndQuitKeysCount)
{
    struct Case {
        const char* name;
        CaptureTourInteraction tour;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        bool ends;
    };
    // Three outcomes are mixed here. Not handled means the key goes on to the application, as for
    // quitting and closing. Handled without ending covers keys that are swallowed so they cannot
    // disturb the tour, and also the explain binding at its own step. Handled and ending is the
    // pin at the pin step, and Esc.
    const Case cases[] = {
        {"Command-Q passes", CaptureTourInteraction::annotation(), Qt::Key_Q, Qt::ControlModifier, false, false},
        {"Command-W passes", CaptureTourInteraction::selection(), Qt::Key_W, Qt::ControlModifier, false, false},
        {"a tool letter is held back", CaptureTourInteraction::annotation(), Qt::Key_R, Qt::NoModifier, true, false},
        {"Return is held back", CaptureTourInteraction::reading(), Qt::Key_Return, Qt::NoModifier, true, false},
        {"the pin binding pins at the pin step", CaptureTourInteraction::pin(), Qt::Key_T, Qt::ControlModifier, true,
            true},
        {"the explain binding at the explain step", CaptureTourInteraction::processing(ProcessMode::explain), Qt::Key_A,
            Qt::MetaModifier | Qt::ShiftModifier, true, false},
        {"Esc ends the capture", CaptureTourInteraction::annotation(), Qt::Key_Escape, Qt::NoModifier, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = started();
        f->select({10, 10}, {200, 150});
        f->session->setTourInteraction(c.tour);
        EXPECT_EQ(press(*f, c.key, c.modifiers), c.handled);
        // Holds in every case: even the tool letter, which would work over this valid selection
        // outside the tour, must not choose a tool.
        EXPECT_FALSE(f->session->annotationTool());
        EXPECT_EQ(f->session->ended(), c.ends);
    }
}

TEST(CaptureSessionKeyboard, OnlyKeysOfTheSessionsWindowsAreLookedAt)
{
    auto f = started();
    f->select({10, 10}, {200, 150});
    // A plain widget that does not belong to the session, standing in for another window of the
    // application.
    QWidget elsewhere;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(f->session->isSessionEvent(&elsewhere));
    // Esc would normally be taken, so the refusal comes from the receiver alone.
    EXPECT_FALSE(f->session->handleKeyDown(&escape, &elsewhere));
    EXPECT_TRUE(f->session->isSessionEvent(f->session->overlays().last()));
    EXPECT_FALSE(f->session->ended());
}

TEST(CaptureSessionKeyboard, TheMonitorSwallowsHandledKeysAndStandsAsideWhileConfiguring)
{
    auto f = started();
    f->select({10, 10}, {200, 150});
    OverlayView* view = f->session->overlays().first()->overlayView();

    // While configuring, the monitor lets keys through to their target, so this Esc must not end
    // the capture.
    f->session->setConfiguring(true);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view, &escape);
    EXPECT_FALSE(f->session->ended());
    f->session->setConfiguring(false);

    QKeyEvent rectangle(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier);
    // Sent to the view like a real key press, so the tool can change only if the monitor catches
    // the event on its way.
    EXPECT_TRUE(QApplication::sendEvent(view, &rectangle));
    EXPECT_EQ(f->session->annotationTool(), AnnotationTool::rectangle);

    // Two presses are needed, because the rectangle tool is chosen by now: the first puts it away
    // and the second ends the capture.
    QApplication::sendEvent(view, &escape);
    QApplication::sendEvent(view, &escape);
    EXPECT_TRUE(f->session->ended());

    // Once ended the monitor is gone and keys go where they are sent.
    QKeyEvent another(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view, &another);
    // Still one, so the Esc sent after the end did not finish the capture a second time.
    EXPECT_EQ(f->log.finishes, 1);
}
