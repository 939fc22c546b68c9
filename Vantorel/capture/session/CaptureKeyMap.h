#pragma once

#include <cstdint>
#include <optional>

#include "capture/annotations/AnnotationTool.h"
#include "capture/session-interface/CaptureTour.h"
#include "platform/KeyCodeMapping.h"
#include "shell/ShortcutConfiguration.h"

class QKeyEvent;

// One key press as the key map reads it.
struct CaptureKeyPress {
    // The key code and modifier bits; none for a key the program has no code for.
    std::optional<KeyCodeMapping::KeyStroke> stroke;
    // Qt's key for the press (the character, modifiers ignored); only Q, W and Backtab are read.
    int qtKey = 0;

    static CaptureKeyPress from(const QKeyEvent& event);
};

// Where a key press lands, as the session sees it when the press arrives.
struct CaptureKeyContext {
    std::optional<CaptureTourInteraction> tour;
    ShortcutConfiguration shortcuts;
    // The press went to the result panel.
    bool resultPanelFocused = false;
    // The overlay's text editor has the keyboard.
    bool textEditorFocused = false;
    // A selectable text view has the keyboard.
    bool textViewFocused = false;
    bool selectionValid = false;
    // The selection is valid and the session is neither ended, saving nor configuring.
    bool explainAllowed = false;
    bool annotationSelected = false;
    // The toolbar is on screen beside a valid selection, so Tab can walk its controls.
    bool toolbarReachable = false;
    // One of the toolbar's controls holds the capture's keyboard focus.
    bool toolbarControlFocused = false;
};

// What the session does with a key press.
struct CaptureKeyCommand {
    enum class Kind {
        passOn,  // not handled: the focused window gets the key
        swallow,  // handled, nothing done
        endCapture,  // the save panel cancelled, the capture finished
        peelInteraction,  // clear one level of interaction; with none left, end the capture
        pin,
        explain,
        selectDisplayUnderPointer,
        save,
        copy,
        undo,
        redo,
        deleteSelectedAnnotation,
        selectTool,  // `tool`; none returns the mouse to the selection
        nudgeLeft,
        nudgeRight,
        nudgeDown,
        nudgeUp,
        focusNextControl,  // Tab: the next toolbar control, after the last back to the selection
        focusPreviousControl,  // Shift+Tab: the same walk backwards
        pressFocusedControl,  // Space or Return on the focused toolbar control
    };

    Kind kind = Kind::passOn;
    std::optional<AnnotationTool> tool;

    friend bool operator==(const CaptureKeyCommand&, const CaptureKeyCommand&) = default;
};

// The capture's keys: which presses the session takes and what each one does. A pure
// function of the press and its context; it knows no windows and changes nothing.
namespace CaptureKeyMap {

CaptureKeyCommand command(const CaptureKeyPress& press, const CaptureKeyContext& context);

}  // namespace CaptureKeyMap
