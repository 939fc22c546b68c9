#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// A hot key (the model's key code and the hot-key modifier mask of HotKeyBackend) in the words
// Wayland desktops use for key bindings: the X keysym name of the key as a US keyboard labels
// it ("s", "minus", "F5", "Page_Up"), in GNOME's accelerator form ("<Super><Shift>s") and in
// sway's bindsym form ("Shift+Mod4+s": sway 1.7, Debian 12's, rejects a binding that names
// "Super" as an unknown key; Mod4 is understood by every version). The modifiers map as on X11:
// Command is Ctrl, Control is Super, Option is Alt.
namespace DesktopAccelerator {

// None for a key that has no keysym name here (modifier keys, keypad keys).
std::optional<QString> keysymName(uint16_t keyCode);
std::optional<QString> gnomeAccelerator(uint16_t keyCode, uint32_t hotKeyModifiers);
std::optional<QString> swayCombination(uint16_t keyCode, uint32_t hotKeyModifiers);

// A GNOME accelerator string in one spelling per combination, for comparing bindings: the
// modifiers in a fixed order (<Control>, <Alt>, <Shift>, <Super>, <Meta>, <Hyper>; <Primary>
// and <Ctrl> read as <Control>, <Mod1> as <Alt>, <Mod4> as <Super>) and a one-letter key in
// lower case. Empty for an empty or unreadable string ("disabled" included).
QString normalizedGnomeAccelerator(const QString& accelerator);

}  // namespace DesktopAccelerator
