#!/usr/bin/env bash
# The real program in a headless sway session, started by wayland-sway.sh as an unprivileged
# user in private namespaces. Two outputs: HEADLESS-1 1920×1080 at scale 1 and HEADLESS-2
# 2560×1440 at (1920, 0) at scale 2 (1280×720 in layout pixels). The program picks its
# wlroots session itself. Checks: with no tray host it opens its settings window, whose note
# gives the sway binding lines in the README's form; added to sway's configuration and
# reloaded, as the README tells users, the capture hot key opens one full-screen overlay on
# each output; a selection dragged on the scale-2 output and copied with Ctrl+C is a PNG of the
# selection's size in that output's device pixels; Esc closes every overlay.
source "$E2E_LIB"
source "$(dirname "${BASH_SOURCE[0]}")/sway-desktop.sh"
fail() { echo "FAIL: $*" >&2; sway_show_logs; exit 1; }
trap e2e_cleanup EXIT

# The selection on HEADLESS-2: 300×150 layout pixels from (2100, 200), which are 600×300 of that
# output's device pixels.
readonly SEL_X=2100 SEL_Y=200 SEL_W=300 SEL_H=150 SCALE2=2

sway_start
sway_input_start

note "the program, started as in the session, picks the native Wayland platform"
sway_start_app

note "the settings window gives the binding lines; added to sway's configuration, then reloaded"
sway_note_bindings
# The README's line for the capture hot key, with this program's path.
printf -v readme_line "bindsym Shift+Mod4+s exec '%s' --capture" "$VANTOREL_BIN"
grep -qxF "$readme_line" <<<"$SWAY_BINDINGS" || fail "the settings window's lines are not the README's: $SWAY_BINDINGS"
sway_add_bindings

open_capture_by_hot_key() {
  # wtype, with a pause first: sway takes a new keyboard's first key only once its keymap is set.
  wtype -s 300 -M logo -M shift s -m shift -m logo || fail "wtype could not type the hot key"
  wait_for overlay_on_each_output || fail "the capture hot key did not open one overlay per output (overlays on: $(overlays | tr '\n' ' '))"
}

note "the capture hot key (sway's binding) opens one overlay per output"
open_capture_by_hot_key

note "a selection on the scale-2 output, copied with Ctrl+C, is a PNG at device pixel size"
# Both overlays in the accessibility tree, so the program has shown them itself.
overlay_objects() { [ "$(a11y find role=filler name~='^Screenshot selection\.' | wc -l)" -eq 2 ]; }
wait_for overlay_objects || fail "the overlays are not in the accessibility tree"
input move "$SEL_X" "$SEL_Y"
# Paces the press: sway has taken the motion, but the overlay hears of the pointer's entry only
# once its own connection is read; a press before that goes to no window of the program.
sleep 1
input down
input move $((SEL_X + SEL_W / 2)) $((SEL_Y + SEL_H / 2))
input move $((SEL_X + SEL_W)) $((SEL_Y + SEL_H))
input up
a11y wait window="Screenshot Toolbar" role="push button" >/dev/null || fail "no toolbar after the drag: no selection was made"
input key ctrl+c
wait_for no_overlay || fail "the capture stayed open after Ctrl+C (overlays on: $(overlays | tr '\n' ' '))"
clipboard_has_png() { timeout 10 wl-paste --list-types | grep -qx image/png; }
wait_for clipboard_has_png || fail "no PNG on the clipboard after Ctrl+C (types: $(timeout 10 wl-paste --list-types | tr '\n' ' '))"
timeout 10 wl-paste --type image/png >"$E2E_HOME/copied.png" || fail "wl-paste could not read the PNG"
size=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit("not a PNG")
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$E2E_HOME/copied.png") || fail "the clipboard's image/png is not a PNG"
[ "$size" = "$((SEL_W * SCALE2))x$((SEL_H * SCALE2))" ] \
  || fail "the copied PNG is $size, not the selection's $((SEL_W * SCALE2))x$((SEL_H * SCALE2)) device pixels"

note "Esc closes every overlay"
open_capture_by_hot_key
input key Escape
wait_for no_overlay || fail "Esc left overlays open on: $(overlays | tr '\n' ' ')"

stop_app
# The launches sway ran for the hot key wrote into sway's output.
if grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/sway.log"; then
  fail "sanitizer report from a launch of the hot key"
fi
note "passed"
