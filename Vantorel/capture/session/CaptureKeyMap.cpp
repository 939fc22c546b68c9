/*
 * Turns a key press and a snapshot of the session's focus and state into one command, without
 * carrying it out. The checks form a ladder in which the first match wins: the tour, then whatever
 * text or panel has the focus, then configurable shortcuts, Command keys, toolbar keys and finally
 * bare keys. Their order is therefore part of the behaviour, and moving a check changes which
 * meaning a shared key gets. A key with no meaning here is passed on, while the tour swallows it
 * unless the result panel has the focus.
 */
#include "capture/session/CaptureKeyMap.h"

#include <utility>

#include <QKeyEvent>

#include "capture/annotations/AnnotationToolRow.h"

namespace {

using Kind = CaptureKeyCommand::Kind;

// Key codes of the key positions the session reacts to.
namespace Key {
constexpr uint16_t a = 0;
constexpr uint16_t s = 1;
constexpr uint16_t h = 4;
constexpr uint16_t z = 6;
constexpr uint16_t c = 8;
constexpr uint16_t v = 9;
constexpr uint16_t r = 15;
constexpr uint16_t y = 16;
constexpr uint16_t t = 17;
constexpr uint16_t p = 35;
constexpr uint16_t returnKey = 36;
constexpr uint16_t m = 46;
constexpr uint16_t tab = 48;
constexpr uint16_t space = 49;
constexpr uint16_t deleteKey = 51;
constexpr uint16_t escape = 53;
constexpr uint16_t keypadEnter = 76;
constexpr uint16_t forwardDelete = 117;
constexpr uint16_t left = 123;
constexpr uint16_t right = 124;
constexpr uint16_t down = 125;
constexpr uint16_t up = 126;
}  // namespace Key

// The letter keys a tool can be picked with, by their key positions.
constexpr std::pair<char, uint16_t> kLetterKeys[] = {
    {'a', Key::a}, {'h', Key::h}, {'m', Key::m}, {'p', Key::p}, {'r', Key::r}, {'t', Key::t}};

// Goes from position to letter and from letter to the tool whose row names it; the first such tool
// in allCases order wins. Code 15, for example, gives 'r' and then the tool with that key. A tool
// whose letter is missing from kLetterKeys cannot be picked this way.
std::optional<AnnotationTool> toolForKey(uint16_t keyCode)
{
    for (const auto& [letter, code] : kLetterKeys) {
        if (code != keyCode)
            continue;
        for (AnnotationTool tool : AnnotationTools::allCases) {
            if (AnnotationTools::row(tool).key == letter)
                return tool;
        }
    }
    return std::nullopt;
}

CaptureKeyCommand make(Kind kind, std::optional<AnnotationTool> tool = std::nullopt)
{
    return CaptureKeyCommand {kind, tool};
}

// A press without a stroke matches no binding. The binding receives the stroke's modifier bits
// unmasked.
bool matches(const ShortcutBinding& binding, const std::optional<KeyCodeMapping::KeyStroke>& stroke)
{
    return stroke && binding.matches(stroke->keyCode, stroke->modifierBits);
}

CaptureKeyCommand explainCommand(const CaptureKeyContext& context)
{
    return make(context.explainAllowed ? Kind::explain : Kind::passOn);
}

// During the tour only quitting, closing, Esc and the step's own binding act.
CaptureKeyCommand tourCommand(
    const CaptureKeyPress& press, const CaptureTourInteraction& tour, const CaptureKeyContext& context)
{
    // Without a stroke the modifiers count as none, so the quit and close test below fails.
    const uint64_t modifiers = press.stroke ? press.stroke->modifierBits : 0;
    if ((modifiers & KeyCodeMapping::kCommandBit) && (press.qtKey == Qt::Key_Q || press.qtKey == Qt::Key_W))
        return make(Kind::passOn);
    // Tested before the panel's focus, so Esc ends the capture even while a result is being read.
    // Outside the tour it only peels the interaction.
    if (press.stroke && press.stroke->keyCode == Key::escape)
        return make(Kind::endCapture);
    if (tour.kind == CaptureTourInteraction::Kind::processing && tour.mode == ProcessMode::explain
        && matches(context.shortcuts.explain, press.stroke))
        return explainCommand(context);
    if (tour.kind == CaptureTourInteraction::Kind::pin && matches(context.shortcuts.pin, press.stroke))
        return make(Kind::pin);
    // The panel being read keeps its keys; every other key is held back.
    return make(context.resultPanelFocused ? Kind::passOn : Kind::swallow);
}

// Expects modifiers already reduced to the compared bits, because it tests them for equality:
// Command+C copies, but Command+Option+C is passed on. Inside a text view the editing keys stay
// with the view.
CaptureKeyCommand commandKeyCommand(uint16_t keyCode, uint64_t modifiers, bool inTextView)
{
    const uint64_t shiftCommand = KeyCodeMapping::kShiftBit | KeyCodeMapping::kCommandBit;
    if (modifiers == KeyCodeMapping::kCommandBit) {
        switch (keyCode) {
        case Key::a:
            return make(inTextView ? Kind::passOn : Kind::selectDisplayUnderPointer);
        case Key::s:
            // Save does not depend on the text view, so it works there too.
            return make(Kind::save);
        case Key::z:
            return make(inTextView ? Kind::passOn : Kind::undo);
        case Key::c:
            return make(inTextView ? Kind::passOn : Kind::copy);
        case Key::y:
            return make(inTextView ? Kind::passOn : Kind::redo);
        default:
            return make(Kind::passOn);
        }
    }
    if (modifiers == shiftCommand && keyCode == Key::z && !inTextView)
        return make(Kind::redo);
    return make(Kind::passOn);
}

}  // namespace

CaptureKeyPress CaptureKeyPress::from(const QKeyEvent& event)
{
    // Quit and close keys keep their Latin meaning on other layouts, as Qt's own shortcuts do.
    return CaptureKeyPress {KeyCodeMapping::keyStroke(event), KeyCodeMapping::shortcutKey(event)};
}

CaptureKeyCommand CaptureKeyMap::command(const CaptureKeyPress& press, const CaptureKeyContext& context)
{
    // The tour decides alone, ahead of every focus check, so none of the rules below apply during
    // it.
    if (context.tour)
        return tourCommand(press, *context.tour, context);

    if (context.resultPanelFocused)
        return make(Kind::passOn);
    // The overlay's text editor handles its own keys, Esc included.
    if (context.textEditorFocused || !press.stroke)
        return make(Kind::passOn);

    const uint16_t keyCode = press.stroke->keyCode;
    // Bits outside the mask would make the equality tests below fail for an otherwise plain key.
    const uint64_t modifiers = press.stroke->modifierBits & KeyCodeMapping::kComparedModifierMask;
    // Comes before the text view checks, so Esc acts there as well.
    if (keyCode == Key::escape)
        return make(Kind::peelInteraction);

    const bool inTextView = context.textViewFocused;
    // Configured bindings go ahead of the fixed keys: if pin were bound to Command+S, that press
    // would pin and not save.
    if (!inTextView && matches(context.shortcuts.pin, press.stroke))
        return make(Kind::pin);
    if (!inTextView && matches(context.shortcuts.explain, press.stroke))
        return explainCommand(context);

    // Every press with Command ends here, so the steps below see at most the other modifiers.
    if (modifiers & KeyCodeMapping::kCommandBit)
        return commandKeyCommand(keyCode, modifiers, inTextView);
    if (inTextView)
        return make(Kind::passOn);

    const bool controlOrOption = modifiers & (KeyCodeMapping::kControlBit | KeyCodeMapping::kOptionBit);
    // Tab walks the toolbar's controls; Space and Return press the one it reached, as in any
    // window. Return copies whenever no control has the focus.
    if (keyCode == Key::tab && context.toolbarReachable && !controlOrOption)
        return make((modifiers & KeyCodeMapping::kShiftBit) || press.qtKey == Qt::Key_Backtab
                ? Kind::focusPreviousControl
                : Kind::focusNextControl);
    // Only an unmodified press reaches the control; Shift+Return falls through and copies even
    // with a control focused.
    if (context.toolbarControlFocused && !controlOrOption && modifiers == 0
        && (keyCode == Key::space || keyCode == Key::returnKey || keyCode == Key::keypadEnter))
        return make(Kind::pressFocusedControl);

    switch (keyCode) {
    case Key::returnKey:
    case Key::keypadEnter:
        return make(Kind::copy);
    case Key::deleteKey:
    case Key::forwardDelete:
        return make(context.annotationSelected ? Kind::deleteSelectedAnnotation : Kind::passOn);
    default:
        break;
    }

    // Shift does not block picking a tool, but Control and Option do.
    if (context.selectionValid && !controlOrOption) {
        // V sends selectTool with no tool, which the letter table cannot express.
        if (keyCode == Key::v)
            return make(Kind::selectTool);
        if (const std::optional<AnnotationTool> tool = toolForKey(keyCode))
            return make(Kind::selectTool, tool);
    }

    // Arrows nudge whether or not the selection is valid and also with Shift, Control or Option
    // held, so whoever carries out the command has to handle those cases.
    switch (keyCode) {
    case Key::left:
        return make(Kind::nudgeLeft);
    case Key::right:
        return make(Kind::nudgeRight);
    case Key::down:
        return make(Kind::nudgeDown);
    case Key::up:
        return make(Kind::nudgeUp);
    default:
        return make(Kind::passOn);
    }
}
