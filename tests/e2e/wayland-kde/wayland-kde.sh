#!/usr/bin/env bash
# The real program in a headless KDE Plasma 5.27 session (KWin with two virtual outputs of
# 1920x1080, Virtual-1 at scale 2 set with kscreen-doctor), as an XWayland client capturing
# through KWin's screenshot service. The program is installed into a prefix with
# `cmake --install --prefix`, as scripts/run installs it, and runs from there; the desktop entry
# that install wrote goes unchanged into the session user's data folder, so that KWin serves it.
# Keys and pointer go through KWin's own fake input (kde_fake_input), as from a real keyboard:
#  1. the capture hot key is a shortcut of KDE's global shortcut service: the component
#     "vantorel" has the action "capture" with the program's default key, Meta+Shift+S;
#  2. typing it opens one "Screenshot Selection" overlay per output, each covering its output
#     (in X pixels: KWin lays XWayland out at scale 2, so Virtual-0 is 3840x2160 of them), and
#     KWin makes an overlay its active window, so the keys reach it (each overlay full screen,
#     kept above and off the task bar); Esc closes every overlay;
#  3. the capture read each output from KWin at its native resolution (the program's log
#     names the output, the size KWin sent and the scale);
#  4. a drag on the scale-2 output and Ctrl+C put a PNG of the selection's device pixels on the
#     clipboard that a native Wayland program (wl-paste) reads;
#  5. a drag and Ctrl+T pin the selection where it was.
# Windows are read through the program's accessibility tree and their X windows. Skips (77) when
# the machine cannot run the session (not root, packages missing, KWin does not start).
source "$E2E_LIB"
KDE_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$KDE_LIB_DIR/kde-desktop.sh"
kde_requirements
kde_input_requirements
e2e_setup
kde_start

OVERLAY="Screenshot Selection"
app_log() { cat "$DESKTOP_SCRATCH/app.log"; }
kwin_log_tail() { tail -n 20 "$DESKTOP_SCRATCH/kwin.log"; }
# The overlays as the accessibility tree shows them: where each starts (x y). Qt 6.4 gives the
# extents' position in X pixels but their size divided by the interface scale, so the sizes are
# read from the overlays' X windows (x y w h each).
overlay_origins() { windows_named "$OVERLAY" | awk '{print $1, $2}' | paste -sd'|'; }
overlay_windows() {
  local id
  for id in $(as_user xdotool search --onlyvisible --name "^$OVERLAY\$" 2>/dev/null); do
    as_user xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
  done | sort | paste -sd'|'
}
one_overlay_per_output() { [ "$(overlay_origins)" = "$MONITOR_ORIGINS" ] && [ "$(overlay_windows)" = "$MONITORS" ]; }

note "the program installed into a prefix, its desktop entry in the user's data folder"
kde_install_entry

# The outputs as Xwayland shows them to X clients (x y w h each): KWin lays XWayland out at its
# largest output scale, so the scale-1 output is 3840x2160 X pixels and the scale-2 one 1920x1080.
x_monitors() { as_user xrandr --listmonitors | awk 'NR > 1 {split($3, g, /[x+]/); sub(/\/.*/, "", g[1]); sub(/\/.*/, "", g[2]); print g[3], g[4], g[1], g[2]}' | sort; }
MONITORS=$(x_monitors | paste -sd'|')
note "Xwayland's monitors: $MONITORS"
[ "$(x_monitors | wc -l)" -eq 2 ] || fail "Xwayland shows $MONITORS, not two outputs"
MONITOR_ORIGINS=$(x_monitors | awk '{print $1, $2}' | paste -sd'|')

note "the program"
kde_start_app

note "1. the capture shortcut in KDE's global shortcut service"
wait_for kde_capture_registered \
  || { app_log >&2; fail "the service has no capture shortcut on $CAPTURE_KEY: $(kga show vantorel capture 2>&1)"; }
kga show vantorel capture >&2

note "KWin's fake input"
kde_input_start
# KWin lays XWayland out at scale 2: logical points (the pointer's) are X pixels halved.
read -r V1_X _ <<<"$(x_monitors | sed -n 2p)"
V1_X=$((V1_X / 2))
no_overlay() { [ -z "$(xids_named "$OVERLAY")" ]; }
open_capture() {  # the pointer on Virtual-0, the hot key typed; waits until an overlay has the keys
  input "move 960 540" "key super+shift+s"
  wait_for one_overlay_per_output \
    || { app_log >&2; ua11y dump >&2; fail "the hot key opened overlays at [$(overlay_origins)] with X windows [$(overlay_windows)], not one overlay per output [$MONITORS]"; }
  wait_for window_has_keyboard "$OVERLAY" || { app_log >&2; fail "KWin activated no overlay: $(keyboard_report "$OVERLAY")"; }
}
# select_region X1 Y1 X2 Y2: a drag in logical points of the layout, in steps; waits until the
# program has taken it (its toolbar shows) and an overlay still has the keyboard.
TOOLBAR="Screenshot Toolbar"
select_region() {
  local x1=$1 y1=$2 x2=$3 y2=$4 i commands=("move $1 $2" "down")
  for i in 1 2 3 4 5 6 7 8; do commands+=("move $((x1 + (x2 - x1) * i / 8)) $((y1 + (y2 - y1) * i / 8))"); done
  input "${commands[@]}" "up"
  wait_for eval '[ -n "$(xids_named "$TOOLBAR")" ]' || { app_log >&2; ua11y dump >&2; fail "the drag made no selection"; }
  wait_for window_has_keyboard "$OVERLAY" || fail "the overlay lost the keyboard to the selection: $(keyboard_report "$OVERLAY")"
}

note "2. the hot key typed opens one overlay per output, which has the keyboard; Esc closes them"
[ -z "$(windows_named "$OVERLAY")" ] || fail "an overlay shows before the hot key"
open_capture
grep -q "Shortcut capture pressed" "$DESKTOP_SCRATCH/app.log" || { app_log >&2; fail "the program did not hear the shortcut"; }
# Each overlay is full screen, kept above every window and off the task bar and the pager.
overlay_states_right() {
  local id states state
  for id in $(xids_named "$OVERLAY"); do
    states=$(as_user xprop -id "$id" _NET_WM_STATE)
    for state in FULLSCREEN ABOVE SKIP_TASKBAR SKIP_PAGER; do grep -q "_NET_WM_STATE_$state\b" <<<"$states" || return 1; done
  done
}
wait_for overlay_states_right \
  || fail "the overlays' states are [$(for id in $(xids_named "$OVERLAY"); do as_user xprop -id "$id" _NET_WM_STATE; done | paste -sd' ')]"
input "key Escape"
wait_for no_overlay || fail "Esc left overlays [$(overlay_windows)] open; $(keyboard_report "$OVERLAY")"

note "3. each output read from KWin at its own resolution"
for expected in "Virtual-0: 1920x1080 at scale 1" "Virtual-1: 1920x1080 at scale 2"; do
  grep -q "KWin captured output $expected\$" "$DESKTOP_SCRATCH/app.log" \
    || { app_log >&2; kwin_log_tail >&2; fail "no capture of $expected from KWin"; }
done

note "4. a selection on the scale-2 output copied with Ctrl+C, pasted by a Wayland program"
SX1=$((V1_X + 100)) SY1=100 SX2=$((V1_X + 400)) SY2=250
open_capture
select_region $SX1 $SY1 $SX2 $SY2
input "key ctrl+c"
wait_for no_overlay || fail "Ctrl+C left the capture open; $(keyboard_report "$OVERLAY")"
clipboard_png() {
  as_user wl-paste --no-newline --type image/png >"$DESKTOP_SCRATCH/clip.png" 2>/dev/null && [ -s "$DESKTOP_SCRATCH/clip.png" ]
}
wait_for clipboard_png || fail "Wayland programs cannot paste the copy: wl-paste lists [$(as_user wl-paste --list-types 2>&1 | paste -sd' ')]"
png_size() { /usr/bin/python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); assert d[:8] == b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
size=$(png_size "$DESKTOP_SCRATCH/clip.png") || fail "the pasted image/png is no PNG"
[ "$size" = "$((2 * (SX2 - SX1)))x$((2 * (SY2 - SY1)))" ] \
  || fail "wl-paste reads a ${size} PNG, not the selection's $((2 * (SX2 - SX1)))x$((2 * (SY2 - SY1))) device pixels"

note "5. Ctrl+T pins the selection where it was"
PIN="Pinned Screenshot"
PX1=300 PY1=200 PX2=700 PY2=500
open_capture
select_region $PX1 $PY1 $PX2 $PY2
input "key ctrl+t"
wait_for no_overlay || fail "Ctrl+T left the capture open; $(keyboard_report "$OVERLAY")"
pin_window() {
  local id
  id=$(xids_named "$PIN" | head -n 1)
  [ -n "$id" ] && as_user xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
}
# In X pixels: the selection's points doubled.
PIN_EXPECTED="$((2 * PX1)) $((2 * PY1)) $((2 * (PX2 - PX1))) $((2 * (PY2 - PY1)))"
wait_for eval '[ "$(pin_window)" = "$PIN_EXPECTED" ]' \
  || { app_log >&2; fail "the pin's X window is at [$(pin_window)], not over the selection [$PIN_EXPECTED]"; }

note "the program ends cleanly"
kill -TERM "$APP_PID"
wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
if grep -q "ERROR: AddressSanitizer\|runtime error" "$DESKTOP_SCRATCH/app.log"; then app_log >&2; fail "sanitizer report"; fi
echo "PASS"
