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
skip() { echo "SKIP: $*" >&2; exit 77; }
show_logs() {
  local log
  for log in sway app input; do
    [ -s "$E2E_HOME/$log.log" ] || continue
    echo "--- $log.log (last 40 lines)"
    tail -n 40 "$E2E_HOME/$log.log"
  done >&2
}
fail() { echo "FAIL: $*" >&2; show_logs; exit 1; }
trap e2e_cleanup EXIT

export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$HOME/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# What a sway session's login sets; the program reads its session kind from these.
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
start_dbus
start_a11y

# The layout in logical pixels, and the selection on HEADLESS-2: 300×150 layout pixels from
# (2100, 200), which are 600×300 of that output's device pixels.
readonly LAYOUT_W=3200 LAYOUT_H=1080
readonly SEL_X=2100 SEL_Y=200 SEL_W=300 SEL_H=150 SCALE2=2

config=$XDG_CONFIG_HOME/sway/config
mkdir -p "$(dirname "$config")"
cat >"$config" <<CONFIG
xwayland disable
output * bg #5a6e8c solid_color
output HEADLESS-1 mode 1920x1080 position 0 0 scale 1
output HEADLESS-2 mode 2560x1440 position 1920 0 scale 2
CONFIG

note "headless sway with two outputs"
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 \
  sway -c "$config" >"$E2E_HOME/sway.log" 2>&1 &
SWAY_PID=$!
E2E_PIDS+=($SWAY_PID)
sway_up() {
  kill -0 "$SWAY_PID" 2>/dev/null || return 2
  local socket="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$SWAY_PID.sock"
  [ -S "$socket" ] && swaymsg -s "$socket" -t get_version >/dev/null 2>&1
}
wait_for sway_up || skip "sway did not start here: $(tail -n 5 "$E2E_HOME/sway.log" | tr '\n' ' ')"
export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$SWAY_PID.sock"
WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls | grep -E '^wayland-[0-9]+$' | head -n 1)
[ -n "$WAYLAND_DISPLAY" ] || fail "sway answers on its IPC socket but made no Wayland socket"
export WAYLAND_DISPLAY

outputs=$(swaymsg -r -t get_outputs | python3 -c '
import json, sys
for o in sorted(json.load(sys.stdin), key=lambda o: o["name"]):
    r = o["rect"]
    print(o["name"], r["x"], r["y"], r["width"], r["height"], o["scale"])')
[ "$outputs" = $'HEADLESS-1 0 0 1920 1080 1.0\nHEADLESS-2 1920 0 1280 720 2.0' ] \
  || fail "the outputs are not as configured: $outputs"

# The pointer and keyboard live as long as the test: once they exist the seat has both, before
# the program connects. Commands go through a FIFO; each is acknowledged with a line.
mkfifo "$E2E_HOME/input.in"
"$SWAY_VIRTUAL_INPUT" "$LAYOUT_W" "$LAYOUT_H" <"$E2E_HOME/input.in" >"$E2E_HOME/input.out" 2>"$E2E_HOME/input.log" &
INPUT_PID=$!
E2E_PIDS+=($INPUT_PID)
exec 5>"$E2E_HOME/input.in"
acknowledged() { [ "$(grep -c -x "$2" "$E2E_HOME/input.out")" -ge "$1" ]; }
wait_for acknowledged 1 ready || fail "the virtual pointer and keyboard did not start"
INPUT_SENT=0
input() {  # input move X Y | down | up | key [MODS+]NAME: waits until sway has taken it
  kill -0 "$INPUT_PID" 2>/dev/null || fail "the virtual pointer and keyboard ended"
  echo "$*" >&5
  INPUT_SENT=$((INPUT_SENT + 1))
  wait_for acknowledged "$INPUT_SENT" ok || fail "the virtual pointer and keyboard did not take \"$*\": $(tail -n 1 "$E2E_HOME/input.out")"
  sleep 0.1
}

note "the program, started as in the session, picks the native Wayland platform"
start_app
wait_for app_log_has "Startup performed" || fail "the program did not start"
app_log_has "Session wlroots: window platform wayland" || fail "the program did not pick the wlroots session"

note "the settings window gives the binding lines; added to sway's configuration, then reloaded"
note_text() { a11y text window=Settings role=label name~=bindsym; }
wait_for note_text || fail "the settings window shows no sway binding lines"
bindings=$(note_text | grep '^bindsym ')
# The README's line for the capture hot key, with this program's path.
printf -v readme_line "bindsym Shift+Mod4+s exec '%s' --capture" "$VANTOREL_BIN"
grep -qxF "$readme_line" <<<"$bindings" || fail "the settings window's lines are not the README's: $bindings"
printf '%s\n' "$bindings" >>"$config"
swaymsg reload >/dev/null || fail "sway did not reload its configuration"
# sway reads the file before it answers, and logs each line it refuses.
if grep -q "Error on line" "$E2E_HOME/sway.log"; then
  fail "sway refused a line of its configuration: $(grep "Error on line" "$E2E_HOME/sway.log" | head -n 3)"
fi

# overlays: the outputs holding a full-screen capture overlay of the program, one line each.
overlays() {
  swaymsg -r -t get_tree | python3 -c '
import json, sys
pid = int(sys.argv[1])
def walk(node, output):
    if node.get("type") == "output":
        output = node["name"]
    if node.get("pid") == pid and node.get("name") == "Screenshot Selection" and node.get("fullscreen_mode") == 1:
        print(output)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child, output)
walk(json.load(sys.stdin), None)' "$APP_PID" | sort
}
overlay_on_each_output() { [ "$(overlays)" = $'HEADLESS-1\nHEADLESS-2' ]; }
no_overlay() { [ -z "$(overlays)" ]; }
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
