// The line protocol of the Wayland tests' input drivers (wayland-kde/FakeInput.c,
// wayland-sway/VirtualInput.c): commands on standard input, one a line,
//   move X Y          the pointer to (X, Y) of the output layout, in logical pixels
//   down / up         the left button
//   key [MODS+]NAME   a key pressed and released with modifiers held, e.g. "key ctrl+c",
//                     "key super+shift+s", "key Escape" (MODS: ctrl, shift, alt, super)
// each answered with "ok" once the compositor has taken it ("error: …" when not understood).
// NAME is looked up in the driver's keymap. Each driver says how it sends the events.
#pragma once

#include <stdint.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

enum input_modifier { INPUT_CTRL, INPUT_SHIFT, INPUT_ALT, INPUT_SUPER };
enum { INPUT_MAX_MODIFIERS = 4 };

struct input_driver {
    void (*move)(void* data, unsigned x, unsigned y);
    void (*button)(void* data, int pressed);
    // A key (`code` in `keymap`'s key codes, xkb's: evdev's plus 8) typed with `count`
    // modifiers held, in the order the line names them.
    void (*key)(void* data, const enum input_modifier* modifiers, int count, xkb_keycode_t code);
    void* data;
};

// The key code of `keymap` that types `name` without modifiers; 0 when none does.
xkb_keycode_t input_key_code(struct xkb_keymap* keymap, const char* name);

// Reads and carries out the lines until standard input ends (0) or the compositor closes the
// connection (1, after saying so on standard error).
int input_lines_run(struct wl_display* display, struct xkb_keymap* keymap, const struct input_driver* driver);
