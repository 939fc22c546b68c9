/*
 * Checks CaptureKeyMap::command, which turns one key press and a description of the current state
 * into one command. Each test is a table of cases: key builds the press, context builds the state
 * from Where flags and an optional tour step, and is builds the expected command. check runs every
 * row and names the failing one. The tables go from the bare overlay to the toolbar, the Command
 * keys, focused text and finally the tour, and the same key often returns in a later table with
 * another result, which fixes the precedence between those states.
 */
#include <gtest/gtest.h>

#include "capture/session/CaptureKeyMap.h"

using Kind = CaptureKeyCommand::Kind;

namespace {

// Key codes of the ANSI key positions and the model's modifier bits, written out here so that
// the table does not borrow the map's own constants.
constexpr uint16_t kA = 0, kS = 1, kH = 4, kZ = 6, kC = 8, kV = 9, kE = 14, kR = 15, kY = 16, kT = 17, kP = 35,
                   kReturn = 36, kM = 46, kDelete = 51, kEscape = 53, kEnter = 76, kForwardDelete = 117, kLeft = 123,
                   kRight = 124, kDown = 125, kUp = 126, kQ = 12, kW = 13, kTab = 48, kSpace = 49;
// Each modifier is a bit of its own, so they combine with |: Control-Shift is 0x60000.
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
// Caps Lock: not one of the compared bits.
constexpr uint64_t kCapsLock = 0x10000;

// Where the press lands; the standard bindings: explain Control-Shift-A, pin Command-T.
enum Where : unsigned {
    // No flag at all: no valid selection and nothing focused.
    overlay = 0,
    validSelection = 1 << 0,
    annotationSelected = 1 << 1,
    textView = 1 << 2,
    textEditor = 1 << 3,
    resultPanel = 1 << 4,
    busy = 1 << 5,  // ended, saving or configuring: explaining is not allowed
    toolbarShown = 1 << 6,  // the toolbar is on screen beside the selection
    toolbarFocus = 1 << 7,  // one of its controls has the keyboard focus
};

// Turns the flags into a context one by one and does not check that they make sense together; a
// case has to name every flag it depends on, so textView alone does not imply a valid selection.
CaptureKeyContext context(unsigned where, std::optional<CaptureTourInteraction> tour = std::nullopt)
{
    CaptureKeyContext c;
    c.tour = tour;
    // The pin and explain rows depend on these bindings, so a change to the standard ones changes
    // what those rows must press.
    c.shortcuts = ShortcutConfiguration::standard();
    c.selectionValid = where & validSelection;
    c.annotationSelected = where & annotationSelected;
    c.textViewFocused = where & textView;
    c.textEditorFocused = where & textEditor;
    c.resultPanelFocused = where & resultPanel;
    // Derived rather than given by a flag of its own: validSelection alone allows explaining,
    // while validSelection | busy, or busy alone, does not.
    c.explainAllowed = c.selectionValid && !(where & busy);
    c.toolbarReachable = where & toolbarShown;
    c.toolbarControlFocused = where & toolbarFocus;
    return c;
}

// Most rows leave qtKey at 0 and are told apart by key code and modifiers. The Tab rows supply it
// because Tab and Backtab share key code 48.
CaptureKeyPress key(uint16_t code, uint64_t modifiers = 0, int qtKey = 0)
{
    return CaptureKeyPress {KeyCodeMapping::KeyStroke {code, modifiers}, qtKey};
}

// The tool is part of the comparison, so leaving it out demands a command without one. V expects
// selectTool with no tool, whereas R expects selectTool with the rectangle.
CaptureKeyCommand is(Kind kind, std::optional<AnnotationTool> tool = std::nullopt)
{
    return CaptureKeyCommand {kind, tool};
}

// One row of a table. `name` appears in the trace when the row fails, so it should tell what the
// row is about.
struct Case {
    const char* name;
    CaptureKeyPress press;
    CaptureKeyContext context;
    CaptureKeyCommand expected;
};

// Takes a pointer range so that tables of different lengths share it. EXPECT_EQ does not stop the
// loop, so one run reports every failing row.
void check(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(CaptureKeyMap::command(c->press, c->context), c->expected);
    }
}

}  // namespace

// Modifiers do not count the same for all keys: Shift leaves a tool letter working while Control
// or Option stops it, yet Option-up still nudges. Tool letters also need a valid selection,
// whereas Return, Esc and the arrows have rows that work on the bare overlay.
TEST(CaptureKeyMap, PlainKeysOverTheOverlay)
{
    // Several rows come in pairs that differ in one thing, such as Delete with and without a
    // selected annotation or R with and without a selection. Keep both halves when changing one,
    // since together they show which condition decides.
    const Case cases[] = {
        {"Esc peels the interaction", key(kEscape), context(validSelection), is(Kind::peelInteraction)},
        {"Esc with Shift too", key(kEscape, kShift), context(overlay), is(Kind::peelInteraction)},
        {"Return copies", key(kReturn), context(validSelection), is(Kind::copy)},
        {"keypad Enter copies", key(kEnter), context(validSelection), is(Kind::copy)},
        {"Shift-Return copies", key(kReturn, kShift), context(overlay), is(Kind::copy)},
        {"Delete removes the selected annotation", key(kDelete), context(validSelection | annotationSelected),
            is(Kind::deleteSelectedAnnotation)},
        {"Forward Delete too", key(kForwardDelete), context(validSelection | annotationSelected),
            is(Kind::deleteSelectedAnnotation)},
        {"Delete with nothing selected passes on", key(kDelete), context(validSelection), is(Kind::passOn)},
        {"R", key(kR), context(validSelection), is(Kind::selectTool, AnnotationTool::rectangle)},
        {"Shift-R", key(kR, kShift), context(validSelection), is(Kind::selectTool, AnnotationTool::rectangle)},
        {"Caps Lock does not count", key(kR, kCapsLock), context(validSelection),
            is(Kind::selectTool, AnnotationTool::rectangle)},
        {"Control-R", key(kR, kControl), context(validSelection), is(Kind::passOn)},
        {"Option-R", key(kR, kOption), context(validSelection), is(Kind::passOn)},
        {"R without a selection", key(kR), context(overlay), is(Kind::passOn)},
        {"A", key(kA), context(validSelection), is(Kind::selectTool, AnnotationTool::arrow)},
        {"P", key(kP), context(validSelection), is(Kind::selectTool, AnnotationTool::pen)},
        {"H", key(kH), context(validSelection), is(Kind::selectTool, AnnotationTool::highlighter)},
        {"T", key(kT), context(validSelection), is(Kind::selectTool, AnnotationTool::text)},
        {"M", key(kM), context(validSelection), is(Kind::selectTool, AnnotationTool::mosaic)},
        {"V returns to the selection", key(kV), context(validSelection), is(Kind::selectTool)},
        {"V without a selection", key(kV), context(overlay), is(Kind::passOn)},
        {"E is no tool key", key(kE), context(validSelection), is(Kind::passOn)},
        {"left", key(kLeft), context(validSelection), is(Kind::nudgeLeft)},
        {"right", key(kRight), context(validSelection), is(Kind::nudgeRight)},
        {"down", key(kDown), context(validSelection), is(Kind::nudgeDown)},
        {"up", key(kUp), context(validSelection), is(Kind::nudgeUp)},
        {"Shift-left nudges the same", key(kLeft, kShift), context(validSelection), is(Kind::nudgeLeft)},
        {"Option-up still nudges", key(kUp, kOption), context(overlay), is(Kind::nudgeUp)},
        {"a key without a code passes on", CaptureKeyPress {std::nullopt, 0}, context(validSelection),
            is(Kind::passOn)},
    };
    check(std::begin(cases), std::end(cases));
}

// Two separate conditions are at work. Tab needs the toolbar on screen, while Space and Return
// press a control just when one has the focus; without it Return falls back to copying and Space
// passes on.
TEST(CaptureKeyMap, TabWalksTheToolbarAndSpaceOrReturnPressesItsControl)
{
    // The two states differ in one flag, 65 against 193, so rows with the same key show what the
    // focus alone changes.
    const unsigned shown = validSelection | toolbarShown;
    const unsigned focused = shown | toolbarFocus;
    // Going back is recognised from Backtab even when no Shift is reported. The later rows make
    // sure that focus on the toolbar leaves Esc, Command-C, arrows and tool letters as they were,
    // and that a focused text view or editor gets Tab before the toolbar does.
    const Case cases[] = {
        {"Tab goes to the next control", key(kTab, 0, Qt::Key_Tab), context(shown), is(Kind::focusNextControl)},
        {"Shift-Tab goes back", key(kTab, kShift, Qt::Key_Backtab), context(focused), is(Kind::focusPreviousControl)},
        {"Backtab without Shift goes back too", key(kTab, 0, Qt::Key_Backtab), context(shown),
            is(Kind::focusPreviousControl)},
        {"Tab without the toolbar passes on", key(kTab, 0, Qt::Key_Tab), context(validSelection), is(Kind::passOn)},
        {"Control-Tab passes on", key(kTab, kControl, Qt::Key_Tab), context(shown), is(Kind::passOn)},
        {"Tab in a text view passes on", key(kTab, 0, Qt::Key_Tab), context(shown | textView), is(Kind::passOn)},
        {"Tab in the text editor passes on", key(kTab, 0, Qt::Key_Tab), context(shown | textEditor), is(Kind::passOn)},
        {"Space presses the focused control", key(kSpace), context(focused), is(Kind::pressFocusedControl)},
        {"Return presses the focused control", key(kReturn), context(focused), is(Kind::pressFocusedControl)},
        {"keypad Enter too", key(kEnter), context(focused), is(Kind::pressFocusedControl)},
        {"Return without a focused control copies", key(kReturn), context(shown), is(Kind::copy)},
        {"Space without a focused control passes on", key(kSpace), context(shown), is(Kind::passOn)},
        {"Esc still peels the interaction", key(kEscape), context(focused), is(Kind::peelInteraction)},
        {"Command-C still copies", key(kC, kCommand), context(focused), is(Kind::copy)},
        {"arrows still nudge", key(kLeft), context(focused), is(Kind::nudgeLeft)},
        {"tool keys still choose", key(kR), context(focused), is(Kind::selectTool, AnnotationTool::rectangle)},
        {"the tour holds Tab back", key(kTab, 0, Qt::Key_Tab), context(shown, CaptureTourInteraction::selection()),
            is(Kind::swallow)},
    };
    check(std::begin(cases), std::end(cases));
}

// With Command held, the other modifiers must match exactly: Command-Z undoes, adding Shift makes
// it redo, and adding Option instead leaves no command. A letter's plain meaning does not carry
// over either, so Command-R chooses no tool.
TEST(CaptureKeyMap, CommandKeysAndTheUsersBindings)
{
    // The pin binding works on the bare overlay, but the explain binding needs explaining to be
    // allowed. Its two refusals, no selection and busy, are passed on and not swallowed.
    const Case cases[] = {
        {"Command-A selects the display", key(kA, kCommand), context(overlay), is(Kind::selectDisplayUnderPointer)},
        {"Command-S saves", key(kS, kCommand), context(validSelection), is(Kind::save)},
        {"Command-Z undoes", key(kZ, kCommand), context(validSelection), is(Kind::undo)},
        {"Command-C copies", key(kC, kCommand), context(validSelection), is(Kind::copy)},
        {"Command-Y redoes", key(kY, kCommand), context(validSelection), is(Kind::redo)},
        {"Shift-Command-Z redoes", key(kZ, kShift | kCommand), context(validSelection), is(Kind::redo)},
        {"Option-Command-Z is nothing", key(kZ, kOption | kCommand), context(validSelection), is(Kind::passOn)},
        {"Shift-Command-S is nothing", key(kS, kShift | kCommand), context(validSelection), is(Kind::passOn)},
        {"Command-R is no tool", key(kR, kCommand), context(validSelection), is(Kind::passOn)},
        {"Command-Return does not copy", key(kReturn, kCommand), context(validSelection), is(Kind::passOn)},
        {"the pin binding pins", key(kT, kCommand), context(overlay), is(Kind::pin)},
        {"the explain binding explains", key(kA, kShift | kControl), context(validSelection), is(Kind::explain)},
        {"the explain binding without a selection passes on", key(kA, kShift | kControl), context(overlay),
            is(Kind::passOn)},
        {"the explain binding while busy passes on", key(kA, kShift | kControl), context(validSelection | busy),
            is(Kind::passOn)},
    };
    check(std::begin(cases), std::end(cases));
}

// The three kinds of focus differ in how much they keep. A text view still gives up Command-S and
// Esc, while the text editor and the result panel keep Esc too, and the editor also keeps
// Command-S.
TEST(CaptureKeyMap, TextViewsEditorsAndTheResultPanelKeepTheirKeys)
{
    // A selection and a selected annotation are included on purpose: without the text view, Return
    // would copy, Delete would remove the annotation and R would choose a tool, so passing on can
    // be due to nothing but the text focus.
    const unsigned inText = validSelection | annotationSelected | textView;
    const Case cases[] = {
        {"Command-S saves from a text view", key(kS, kCommand), context(inText), is(Kind::save)},
        {"Command-A selects the text", key(kA, kCommand), context(inText), is(Kind::passOn)},
        {"Command-C copies the text", key(kC, kCommand), context(inText), is(Kind::passOn)},
        {"Command-Z", key(kZ, kCommand), context(inText), is(Kind::passOn)},
        {"Command-Y", key(kY, kCommand), context(inText), is(Kind::passOn)},
        {"Shift-Command-Z", key(kZ, kShift | kCommand), context(inText), is(Kind::passOn)},
        {"the pin binding", key(kT, kCommand), context(inText), is(Kind::passOn)},
        {"the explain binding", key(kA, kShift | kControl), context(inText), is(Kind::passOn)},
        {"Return", key(kReturn), context(inText), is(Kind::passOn)},
        {"Delete", key(kDelete), context(inText), is(Kind::passOn)},
        {"a tool letter", key(kR), context(inText), is(Kind::passOn)},
        {"an arrow", key(kLeft), context(inText), is(Kind::passOn)},
        {"Esc still peels", key(kEscape), context(inText), is(Kind::peelInteraction)},
        {"Esc in the text editor", key(kEscape), context(validSelection | textEditor), is(Kind::passOn)},
        {"Command-S in the text editor", key(kS, kCommand), context(validSelection | textEditor), is(Kind::passOn)},
        {"Esc in the result panel", key(kEscape), context(validSelection | resultPanel), is(Kind::passOn)},
        {"Command-C in the result panel", key(kC, kCommand), context(validSelection | resultPanel), is(Kind::passOn)},
        {"the pin binding in the result panel", key(kT, kCommand), context(validSelection | resultPanel),
            is(Kind::passOn)},
    };
    check(std::begin(cases), std::end(cases));
}

// During the tour, an unwanted key is swallowed where it would otherwise act or be passed on. The
// rows passed on are quitting, closing, the explain step's own binding when there is no selection,
// and keys for a result panel that is being read.
TEST(CaptureKeyMap, TheTourHoldsBackEveryKeyButItsOwn)
{
    // Each value stands for one step of the tour. A processing step also carries its mode, which
    // is why the explain binding works in the explain step and is swallowed in the translation
    // step.
    const auto selecting = CaptureTourInteraction::selection();
    const auto explaining = CaptureTourInteraction::processing(ProcessMode::explain);
    const auto translating = CaptureTourInteraction::processing(ProcessMode::translate);
    const auto pinning = CaptureTourInteraction::pin();
    // Esc shows that the tour is considered before focus: in the result panel or a text editor it
    // is passed on in the previous table, but here it ends the capture. A press without a key code
    // changes likewise, from passed on to swallowed.
    const Case cases[] = {
        {"Command-Q quits", key(kQ, kCommand, Qt::Key_Q), context(validSelection, selecting), is(Kind::passOn)},
        {"Command-W closes", key(kW, kCommand, Qt::Key_W), context(validSelection, selecting), is(Kind::passOn)},
        {"Command-W from the result panel", key(kW, kCommand, Qt::Key_W), context(resultPanel, selecting),
            is(Kind::passOn)},
        {"Q alone is held back", key(kQ, 0, Qt::Key_Q), context(validSelection, selecting), is(Kind::swallow)},
        {"Esc ends the capture", key(kEscape), context(validSelection, selecting), is(Kind::endCapture)},
        {"Esc ends it from the result panel", key(kEscape), context(resultPanel, pinning), is(Kind::endCapture)},
        {"Esc ends it from a text editor", key(kEscape), context(textEditor, selecting), is(Kind::endCapture)},
        {"the explain step's binding", key(kA, kShift | kControl), context(validSelection, explaining),
            is(Kind::explain)},
        {"the explain step's binding without a selection", key(kA, kShift | kControl), context(overlay, explaining),
            is(Kind::passOn)},
        {"the explain binding in the translation step", key(kA, kShift | kControl),
            context(validSelection, translating), is(Kind::swallow)},
        {"the pin step's binding", key(kT, kCommand), context(validSelection, pinning), is(Kind::pin)},
        {"the pin binding in another step", key(kT, kCommand), context(validSelection, selecting), is(Kind::swallow)},
        {"Command-C is held back", key(kC, kCommand), context(validSelection, pinning), is(Kind::swallow)},
        {"a tool letter is held back", key(kR), context(validSelection, CaptureTourInteraction::annotation()),
            is(Kind::swallow)},
        {"the result panel being read keeps its keys", key(kC, kCommand),
            context(validSelection | resultPanel, CaptureTourInteraction::reading()), is(Kind::passOn)},
        {"a key without a code is held back", CaptureKeyPress {std::nullopt, 0}, context(overlay, selecting),
            is(Kind::swallow)},
    };
    // Rows carry their own context and share no state, so their order does not matter and new ones
    // can be added anywhere in the table.
    check(std::begin(cases), std::end(cases));
}
