#pragma once

#include <cstdint>

// What the settings window does with a key combination pressed while it records a shortcut.
namespace ShortcutRecording {

enum class Verdict {
    // Becomes the draft's binding.
    accepted,
    // A common editing or window shortcut (Ctrl alone on one of its keys, or Ctrl+Shift+Z).
    reserved,
    // Not a known key, or none of Ctrl, Alt and Meta is held.
    needsModifier,
};

// `modifierBits` are the event's flags masked with the compared bits.
Verdict classify(uint16_t keyCode, uint64_t modifierBits);

// The key code of Escape, which ends a recording without recording.
constexpr uint16_t kEscapeKeyCode = 53;

}  // namespace ShortcutRecording
