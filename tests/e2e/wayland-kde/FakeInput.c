// The pointer and the keyboard of a headless KWin, which has no input devices: a client of KWin's
// own fake-input protocol (org_kde_kwin_fake_input), the path KDE's remote input and virtual
// keyboards use. KWin offers the protocol only to a program whose desktop entry names it in
// X-KDE-Wayland-Interfaces (the test installs one). Driven by the lines of ../InputLines.h.
// Keys go as evdev codes, which KWin types with the session's keymap (US here); a key's name is
// looked up in the US keymap.
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "InputLines.h"
#include "fake-input-client-protocol.h"

enum { kButtonReleased = 0, kButtonPressed = 1 };

static struct org_kde_kwin_fake_input* fake_input;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void move(void* data, unsigned x, unsigned y)
{
    (void)data;
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int((int)x), wl_fixed_from_int((int)y));
}

static void button(void* data, int pressed)
{
    (void)data;
    org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, pressed ? kButtonPressed : kButtonReleased);
}

// The modifiers are keys of their own here, pressed before the key and released after it.
static void key(void* data, const enum input_modifier* modifiers, int count, xkb_keycode_t code)
{
    (void)data;
    static const uint32_t modifier_keys[] = {
        [INPUT_CTRL] = KEY_LEFTCTRL, [INPUT_SHIFT] = KEY_LEFTSHIFT, [INPUT_ALT] = KEY_LEFTALT, [INPUT_SUPER] = KEY_LEFTMETA};
    // Evdev codes on the wire: xkb's less 8.
    for (int i = 0; i < count; ++i)
        org_kde_kwin_fake_input_keyboard_key(fake_input, modifier_keys[modifiers[i]], kButtonPressed);
    org_kde_kwin_fake_input_keyboard_key(fake_input, code - 8, kButtonPressed);
    org_kde_kwin_fake_input_keyboard_key(fake_input, code - 8, kButtonReleased);
    for (int i = count - 1; i >= 0; --i)
        org_kde_kwin_fake_input_keyboard_key(fake_input, modifier_keys[modifiers[i]], kButtonReleased);
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "KWin offers this program no fake input (is its desktop entry installed?)\n");
        return 1;
    }
    // KWin takes the events of an authenticated client only.
    org_kde_kwin_fake_input_authenticate(fake_input, "Vantorel end-to-end test", "types the user's keys");

    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const struct xkb_rule_names us = {.layout = "us"};
    struct xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!keymap || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "no keymap, or KWin closed the connection\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    const struct input_driver driver = {move, button, key, NULL};
    if (input_lines_run(display, keymap, &driver) != 0)
        return 1;
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return 0;
}
