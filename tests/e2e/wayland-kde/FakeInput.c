// The pointer and the keyboard of a headless KWin, which has no input devices: a client of KWin's
// own fake-input protocol (org_kde_kwin_fake_input), the path KDE's remote input and virtual
// keyboards use. KWin offers the protocol only to a program whose desktop entry names it in
// X-KDE-Wayland-Interfaces (the test installs one). Driven by lines on standard input:
//   move X Y          the pointer to (X, Y) of the output layout, in logical pixels
//   down / up         the left button
//   key [MODS+]NAME   a key pressed and released with modifiers held, e.g. "key ctrl+c",
//                     "key super+shift+s", "key Escape" (MODS: ctrl, shift, alt, super)
// Keys go as evdev codes, which KWin types with the session's keymap (US here); NAME is looked up
// in the US keymap. Each line is answered with "ok" once KWin has taken it ("error" when not
// understood).
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client-protocol.h"

enum { kButtonReleased = 0, kButtonPressed = 1, kMaxModifiers = 4 };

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

static struct xkb_keymap* keymap;

// The evdev code of the US keymap's key that types `name` without modifiers; 0 when none does.
static uint32_t key_code(const char* name)
{
    const xkb_keysym_t wanted = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    if (wanted == XKB_KEY_NoSymbol)
        return 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = NULL;
        if (code > 8 && xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == wanted)
            return code - 8;
    }
    return 0;
}

// The modifier keys of "ctrl+shift+…" up to the last '+' (at most kMaxModifiers); sets *key to
// the key's name and returns how many, or -1 for a word that names no modifier.
static int modifier_keys(char* chord, uint32_t* codes, const char** key)
{
    static const struct { const char* word; uint32_t code; } names[] = {
        {"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT}, {"alt", KEY_LEFTALT}, {"super", KEY_LEFTMETA}};
    int count = 0;
    char* part = chord;
    for (char* plus; (plus = strchr(part, '+')); part = plus + 1) {
        *plus = '\0';
        size_t i = 0;
        while (i < sizeof names / sizeof names[0] && strcasecmp(part, names[i].word) != 0)
            ++i;
        if (i == sizeof names / sizeof names[0] || count == kMaxModifiers)
            return -1;
        codes[count++] = names[i].code;
    }
    *key = part;
    return count;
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
    keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!keymap || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "no keymap, or KWin closed the connection\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        unsigned x, y;
        char chord[64];
        uint32_t modifiers[kMaxModifiers];
        int count;
        const char* name;
        uint32_t code;
        if (sscanf(line, "move %u %u", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int((int)x), wl_fixed_from_int((int)y));
        } else if (strcmp(line, "down") == 0 || strcmp(line, "up") == 0) {
            org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, line[0] == 'd' ? kButtonPressed : kButtonReleased);
        } else if (sscanf(line, "key %63s", chord) == 1 && (count = modifier_keys(chord, modifiers, &name)) >= 0
            && (code = key_code(name)) != 0) {
            for (int i = 0; i < count; ++i)
                org_kde_kwin_fake_input_keyboard_key(fake_input, modifiers[i], kButtonPressed);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, kButtonPressed);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, kButtonReleased);
            for (int i = count - 1; i >= 0; --i)
                org_kde_kwin_fake_input_keyboard_key(fake_input, modifiers[i], kButtonReleased);
        } else {
            printf("error: cannot do \"%s\"\n", line);
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "KWin closed the connection\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return 0;
}
