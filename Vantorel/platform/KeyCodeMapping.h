#pragma once

#include <cstdint>
#include <optional>

#include <Qt>

class QKeyEvent;

// The program keeps keys as the desktop model names them: a virtual key code that stands for a
// physical key position (0 is the key where A sits on a US keyboard, 1 is S, 17 is T) and
// modifier bits (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000). This maps
// them to the physical keys and modifiers of a Linux desktop:
// - a key code to the X keycode of the same key position (X keycode = evdev code + 8, which is
//   also the native scan code of a QKeyEvent), so letter shortcuts work on any layout;
// - modifier bits to Qt modifiers the way Qt pairs them itself: Command is Ctrl, Control is
//   Super (Qt's Meta), Option is Alt, Shift is Shift.
namespace KeyCodeMapping {

inline constexpr uint64_t kShiftBit = 0x20000;
inline constexpr uint64_t kControlBit = 0x40000;
inline constexpr uint64_t kOptionBit = 0x80000;
inline constexpr uint64_t kCommandBit = 0x100000;
// The four bits that key events are compared on; Caps Lock, Function and device bits are not.
inline constexpr uint64_t kComparedModifierMask = 0x1E0000;

// One key press in the model's terms.
struct KeyStroke {
    uint16_t keyCode = 0;
    uint64_t modifierBits = 0;
    bool operator==(const KeyStroke&) const = default;
};

// The X keycode of the key at the position of `keyCode`; none for codes with no such key.
std::optional<uint8_t> xKeycode(uint16_t keyCode);
// The key code of the key at the position of X keycode `xKeycode`; none for keys the model
// has no code for.
std::optional<uint16_t> keyCode(uint32_t xKeycode);

// Qt's key for `keyCode` as a US keyboard labels it (Qt::Key_S for 1, Qt::Key_Minus for 27),
// for key names; none for keys without one.
std::optional<Qt::Key> qtKey(uint16_t keyCode);
// The reverse, for key events that carry no native scan code (the offscreen platform, events
// made by tests): the key code of the US key that types `key`.
std::optional<uint16_t> keyCodeForQtKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Only the four compared bits map; other bits are dropped.
Qt::KeyboardModifiers qtModifiers(uint64_t modifierBits);
// Keypad and group-switch modifiers are dropped.
uint64_t modifierBits(Qt::KeyboardModifiers modifiers);

// The key code and modifier bits of a key event: the key from its native scan code (the
// physical key), or, when the event has none, from the Qt key it reports. None when the key
// has no key code.
std::optional<KeyStroke> keyStroke(const QKeyEvent& event);

// The key that command shortcuts (Ctrl+W, Ctrl+Q, Ctrl+,) match a key event with, as Qt's own
// shortcuts do: the reported key when the layout gives a Latin-1 character or a special key;
// when the layout gives a character outside Latin-1 (a Cyrillic or Greek layout), the key a US
// keyboard has at the same physical position. Without a native scan code, the reported key.
int shortcutKey(const QKeyEvent& event);

}  // namespace KeyCodeMapping
