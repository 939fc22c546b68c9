#pragma once

#include <cstdint>

#include <QStringList>

// What the user's keyboard layouts type on a key, as the window system tells it
// (WindowSystemBackend; on X read with xkbcommon from the server's keymap): the key is the
// model's key code (a key position, see KeyCodeMapping).
namespace KeyboardLayout {

// The text typed on the key without modifiers, first by the layout in use, then by the first
// ASCII-capable layout of the keymap (one that types a Latin letter on the A key); an entry is
// empty where that layout types no character there (dead keys, keys it does not have). Empty
// where the window system does not tell (a native Wayland client, the offscreen platform).
QStringList keyTexts(uint16_t keyCode);

}  // namespace KeyboardLayout
