/*
 * Turns text commands from standard input into calls on a driver's callbacks, answering each line
 * on standard output. A key chord is first split into modifiers and a key name, then the name is
 * looked up in the keymap; both must succeed before the driver is called. The answer "ok" follows
 * a round trip to the compositor, so a caller that waits for it can rely on the order of events.
 */
#define _GNU_SOURCE
#include "InputLines.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

xkb_keycode_t input_key_code(struct xkb_keymap* keymap, const char* name)
{
    const xkb_keysym_t wanted = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    if (wanted == XKB_KEY_NoSymbol)
        return 0;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = NULL;
        // Only layout 0, level 0 is searched, so a symbol that needs Shift is not found. The count
        // is tested before syms[0] is read.
        if (code > 8 && xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == wanted)
            return code;
    }
    return 0;
}

// The modifiers of "ctrl+shift+…" up to the last '+' (at most INPUT_MAX_MODIFIERS); sets *key to
// the key's name and returns how many, or -1 for a word that names no modifier.
static int chord_modifiers(char* chord, enum input_modifier* modifiers, const char** key)
{
    static const struct { const char* word; enum input_modifier modifier; } names[] = {
        {"ctrl", INPUT_CTRL}, {"shift", INPUT_SHIFT}, {"alt", INPUT_ALT}, {"super", INPUT_SUPER}};
    int count = 0;
    char* part = chord;
    // Each '+' is overwritten to end the word before it: "ctrl+shift+s" stores two modifiers and
    // leaves part at "s".
    for (char* plus; (plus = strchr(part, '+')); part = plus + 1) {
        *plus = '\0';
        size_t i = 0;
        while (i < sizeof names / sizeof names[0] && strcasecmp(part, names[i].word) != 0)
            ++i;
        // Checked before the store, so a fifth modifier, even a repeated one, is refused rather
        // than written past the array.
        if (i == sizeof names / sizeof names[0] || count == INPUT_MAX_MODIFIERS)
            return -1;
        modifiers[count++] = names[i].modifier;
    }
    *key = part;
    return count;
}

int input_lines_run(struct wl_display* display, struct xkb_keymap* keymap, const struct input_driver* driver)
{
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        unsigned x, y;
        char chord[64];
        enum input_modifier modifiers[INPUT_MAX_MODIFIERS];
        int count;
        const char* name;
        xkb_keycode_t code;
        if (sscanf(line, "move %u %u", &x, &y) == 2) {
            driver->move(driver->data, x, y);
        } else if (strcmp(line, "down") == 0 || strcmp(line, "up") == 0) {
            driver->button(driver->data, line[0] == 'd');
        } else if (sscanf(line, "key %63s", chord) == 1 && (count = chord_modifiers(chord, modifiers, &name)) >= 0
            && (code = input_key_code(keymap, name)) != 0) {
            driver->key(driver->data, modifiers, count, code);
        } else {
            printf("error: cannot do \"%s\"\n", line);
            fflush(stdout);
            continue;
        }
        // Blocks until the compositor has processed the requests sent so far.
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "the compositor closed the connection\n");
            return 1;
        }
        printf("ok\n");
        // Piped output is buffered in full, so without the flush a caller waiting for the answer
        // would hang.
        fflush(stdout);
    }
    return 0;
}
