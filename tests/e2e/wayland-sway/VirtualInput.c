// A pointer and a keyboard for a compositor without input devices (headless sway): one wlr
// virtual pointer and one virtual keyboard that live as long as this program, driven by lines
// on standard input:
//   move X Y          the pointer to (X, Y) of the output layout, in logical pixels
//   down / up         the left button
//   key [MODS+]NAME   a key pressed and released with modifiers held, e.g. "key ctrl+c",
//                     "key Escape" (MODS: ctrl, shift, alt, super)
// The layout's size in logical pixels is given on the command line (absolute motion is
// relative to it). The keyboard has the default xkb keymap (US), so each key arrives with the
// key code a physical keyboard gives it; wtype uploads a keymap of its own, in which the first
// key it types has Escape's code. Each line is answered with "ok" once the compositor has
// taken it ("error" when not understood).
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* pointer_manager;
static struct zwp_virtual_keyboard_manager_v1* keyboard_manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static struct xkb_keymap* keymap;

// The keymap's key code that types `name` without modifiers; 0 when none does.
static xkb_keycode_t key_code(const char* name)
{
    const xkb_keysym_t wanted = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    if (wanted == XKB_KEY_NoSymbol)
        return 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = NULL;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == wanted)
            return code;
    }
    return 0;
}

// The modifier mask of "ctrl+shift+…" up to the last '+'; sets *key to the key's name.
static int modifier_mask(char* chord, uint32_t* mask, const char** key)
{
    static const struct { const char* word; const char* xkb; } names[] = {
        {"ctrl", XKB_MOD_NAME_CTRL}, {"shift", XKB_MOD_NAME_SHIFT}, {"alt", XKB_MOD_NAME_ALT}, {"super", XKB_MOD_NAME_LOGO}};
    *mask = 0;
    char* part = chord;
    for (char* plus; (plus = strchr(part, '+')); part = plus + 1) {
        *plus = '\0';
        size_t i = 0;
        while (i < sizeof names / sizeof names[0] && strcasecmp(part, names[i].word) != 0)
            ++i;
        if (i == sizeof names / sizeof names[0])
            return -1;
        *mask |= 1u << xkb_keymap_mod_get_index(keymap, names[i].xkb);
    }
    *key = part;
    return 0;
}

int main(int argc, char** argv)
{
    unsigned width = 0, height = 0;
    if (argc != 3 || sscanf(argv[1], "%u", &width) != 1 || sscanf(argv[2], "%u", &height) != 1 || !width || !height) {
        fprintf(stderr, "usage: %s LAYOUT_WIDTH LAYOUT_HEIGHT (commands on standard input)\n", argv[0]);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!pointer_manager || !keyboard_manager || !seat) {
        fprintf(stderr, "the compositor offers no virtual pointer or keyboard, or no seat\n");
        return 1;
    }

    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const struct xkb_rule_names us = {.layout = "us"};
    keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (!text || fd < 0 || write(fd, text, strlen(text) + 1) != (ssize_t)(strlen(text) + 1)) {
        fprintf(stderr, "cannot make the keyboard's keymap\n");
        return 1;
    }
    struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)(strlen(text) + 1));
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
    wl_display_roundtrip(display);
    close(fd);
    free(text);
    printf("ready\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        unsigned x, y;
        char chord[64];
        uint32_t mask;
        const char* name;
        xkb_keycode_t code;
        if (sscanf(line, "move %u %u", &x, &y) == 2) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strcmp(line, "down") == 0 || strcmp(line, "up") == 0) {
            zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT,
                line[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (sscanf(line, "key %63s", chord) == 1 && modifier_mask(chord, &mask, &name) == 0
            && (code = key_code(name)) != 0) {
            // Evdev codes on the wire: xkb's less 8.
            zwp_virtual_keyboard_v1_modifiers(keyboard, mask, 0, 0, 0);
            zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
            zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        } else {
            printf("error: cannot do \"%s\"\n", line);
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "the compositor closed the connection\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return 0;
}
