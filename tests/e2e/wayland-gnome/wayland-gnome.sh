#!/usr/bin/env bash
# The real program in a headless GNOME 43 session (gnome-shell with two virtual monitors:
# Meta-0 1920x1080 at scale 1 and Meta-1 2560x1440 at scale 2, the default physical layout),
# as an XWayland client capturing through the desktop portal. The screenshot permission is
# stored as GNOME stores a user's "Allow", so no dialog shows. Keys and pointer go through
# mutter's RemoteDesktop, as from a real keyboard:
#  1. the capture hot key the program wrote into GNOME's custom shortcuts (gsd-media-keys runs
#     its command) opens one overlay on each monitor, each covering its monitor;
#  2. Esc closes every overlay;
#  3. the toolbar on the scale-2 monitor is twice the device pixels of the toolbar on the
#     scale-1 monitor (mutter shows X clients unscaled: the program scales them itself, so they
#     have the physical size a native program's have);
#  4. a drag across part of the scale-2 monitor and Ctrl+C put a PNG on the clipboard that a
#     native Wayland program (wl-paste) reads: the selection's device pixels, identical to the
#     same part of the portal's own picture of the desktop;
#  5. a drag and the toolbar's pin button pin the selection where it was, and the pin stays above a window
#     opened after it.
# Windows are found through the program's accessibility tree; their sizes in device pixels are
# read from X (in mutter's physical layout X pixels are device pixels). Skips (77) when the
# machine cannot run the session (not root, packages missing, gnome-shell does not start).
source "$E2E_LIB"
GNOME_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$GNOME_LIB_DIR/gnome-desktop.sh"
gnome_requirements
# ImageMagick's display shows the picture the copy is compared in.
command -v display >/dev/null || skip "display is not installed (scripts/packages/tests.txt)"
e2e_setup
gnome_start

OVERLAY="Screenshot Selection"
PIN="Pinned Screenshot"
# In the physical layout X coordinates are device pixels: Meta-1 starts at x 1920.
META1_X=1920

# x_geometry TITLE: the X geometry (x y w h, device pixels) of each shown window titled TITLE.
x_geometry() {
  local id
  for id in $(xids_named "$1"); do
    as_user xwininfo -id "$id" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
      /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
  done | sort
}
# Shown to the program (in its accessibility tree) and covering each monitor in device pixels.
overlays_are() { [ "$(windows_named "$OVERLAY" | wc -l)" -eq 2 ] && [ "$(x_geometry "$OVERLAY" | paste -sd'|')" = "$1" ]; }
no_overlay() { ! ua11y find window="$OVERLAY" >/dev/null 2>&1; }
overlay_active() { window_has_keyboard "$OVERLAY"; }

note "the screenshot permission, stored as GNOME stores \"Allow\""
as_user flatpak permission-set screenshot screenshot "" yes || fail "flatpak permission-set failed"

note "the program"
gnome_start_app
# GNOME has no tray, so the program opens its settings window at start, and mutter gives it the
# focus; that has to have happened before the capture, or the focus would leave the overlays.
wait_for eval '[ -n "$(windows_named Settings)" ]' || { app_log >&2; fail "no settings window at start"; }
wait_for window_has_keyboard Settings || fail "mutter did not focus the settings window: $(keyboard_report Settings)"

note "the capture hot key the program wrote into GNOME's custom shortcuts"
gnome_capture_hotkey

note "the input driver (mutter RemoteDesktop)"
gnome_input_start

# drag CONNECTOR X1 Y1 X2 Y2: a left-button drag in that monitor's coordinates, in steps.
drag() {
  local c=$1 x1=$2 y1=$3 x2=$4 y2=$5 i commands=()
  commands+=("move $c $x1 $y1" "down")
  for i in 1 2 3 4 5 6 7 8; do commands+=("move $c $((x1 + (x2 - x1) * i / 8)) $((y1 + (y2 - y1) * i / 8))"); done
  commands+=("up")
  input "${commands[@]}"
}
BOTH_OVERLAYS="0 0 1920 1080|$META1_X 0 2560 1440"
open_capture() {
  input "move Meta-0 960 540"
  press_hotkey
  wait_for overlays_are "$BOTH_OVERLAYS" \
    || { app_log >&2; ua11y dump >&2; fail "the capture hot key opened [$(x_geometry "$OVERLAY" | paste -sd'|')], not one overlay per monitor [$BOTH_OVERLAYS]"; }
  wait_for overlay_active || { app_log >&2; fail "no overlay has the keyboard: $(keyboard_report "$OVERLAY")"; }
}
# select CONNECTOR X1 Y1 X2 Y2: drags a selection and waits until the program has taken it (its
# toolbar shows) and the overlay still has the keyboard, so the keys that follow reach it.
TOOLBAR="Screenshot Toolbar"
select_region() {
  drag "$@"
  wait_for eval '[ -n "$(windows_named "$TOOLBAR")" ]' || { app_log >&2; ua11y dump >&2; fail "the drag made no selection"; }
  wait_for overlay_active || { ua11y dump >&2; fail "the overlay lost the keyboard once the selection was made: $(keyboard_report "$OVERLAY")"; }
}

note "1. the hot key opens one overlay per monitor"
open_capture

note "2. Esc closes every overlay"
input "key Escape"
wait_for no_overlay || fail "Esc left [$(windows_named "$OVERLAY" | paste -sd'|')] open; $(keyboard_report "$OVERLAY")"

note "3. the toolbar has the same physical size on both monitors"
toolbar_height() { x_geometry "$TOOLBAR" | awk 'NR == 1 {print $4}'; }
open_capture
select_region Meta-0 400 300 1000 600
wait_for eval '[ -n "$(toolbar_height)" ]' || fail "the toolbar has no X window"
TOOLBAR_1=$(toolbar_height)
input "key Escape"
wait_for no_overlay || fail "Esc left the capture open"
open_capture
select_region Meta-1 400 300 1000 600
wait_for eval '[ -n "$(toolbar_height)" ]' || fail "the toolbar has no X window"
TOOLBAR_2=$(toolbar_height)
note "toolbar height: $TOOLBAR_1 device pixels at scale 1, $TOOLBAR_2 at scale 2"
[ -n "$TOOLBAR_1" ] && [ "$TOOLBAR_2" = "$((2 * TOOLBAR_1))" ] \
  || fail "the toolbar is $TOOLBAR_2 device pixels high on the scale-2 monitor, not twice its $TOOLBAR_1 on the scale-1 monitor"
input "key Escape"
wait_for no_overlay || fail "Esc left the capture open"

note "4. a selection on the scale-2 monitor copied with Ctrl+C, pasted by a Wayland program"
# Something to tell pixels apart where the selection goes: a picture whose every pixel differs
# from its neighbours, shown by an X program on the scale-2 monitor.
SX1=400 SY1=300 SX2=1000 SY2=600
as_user /usr/bin/python3 "$GNOME_LIB_DIR/pixels.py" pattern "$DESKTOP_HOME/pattern.png" 900 600
user_bg pattern display -geometry +$((META1_X + 300))+200 -title vantorel-e2e-pattern "$DESKTOP_HOME/pattern.png"
wait_for eval '[ -n "$(xids_named vantorel-e2e-pattern)" ]' || fail "the pattern window did not show"
open_capture
select_region Meta-1 $SX1 $SY1 $SX2 $SY2
input "keydown Control_L" "key c" "keyup Control_L"
wait_for no_overlay || fail "Ctrl+C left the capture open; $(keyboard_report "$OVERLAY")"
clipboard_png() { as_user wl-paste --no-newline --type image/png >"$DESKTOP_SCRATCH/clip.png" 2>/dev/null && [ -s "$DESKTOP_SCRATCH/clip.png" ]; }
wait_for clipboard_png || fail "Wayland programs cannot paste the copy: wl-paste lists [$(as_user wl-paste --list-types 2>&1 | paste -sd' ')]"
png_size() { /usr/bin/python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); assert d[:8] == b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
size=$(png_size "$DESKTOP_SCRATCH/clip.png") || fail "the pasted image/png is no PNG"
[ "$size" = "$((SX2 - SX1))x$((SY2 - SY1))" ] || fail "wl-paste reads a ${size} PNG, not the selection's $((SX2 - SX1))x$((SY2 - SY1)) device pixels"
# The desktop as the portal shows it now, with the capture closed and nothing else moved.
as_user /usr/bin/python3 "$GNOME_LIB_DIR/portal-shot.py" "$DESKTOP_HOME/desktop.png" || fail "the portal took no picture"
as_user /usr/bin/python3 "$GNOME_LIB_DIR/pixels.py" same "$DESKTOP_SCRATCH/clip.png" "$DESKTOP_HOME/desktop.png" \
  $((META1_X + SX1)) $SY1 || fail "the copy is not the screen's pixels under the selection"

note "5. a pin where the selection was, above a window opened later"
PX1=200 PY1=200 PX2=700 PY2=500
open_capture
select_region Meta-1 $PX1 $PY1 $PX2 $PY2
# The toolbar's pin button, pressed with the pointer (the keys were tried in step 4). Its place
# in device pixels: its offset in the toolbar's accessible extents, at the scale of the
# toolbar's X window to those extents.
read -r BX BY BW BH <<<"$(ua11y find window="$TOOLBAR" role="push button" name~='^Pin to Screen' | awk -F'\t' 'NR == 1 {print $5}')"
[ -n "${BH:-}" ] || { ua11y dump >&2; fail "no pin button on the toolbar"; }
read -r TAX TAY TAW _ <<<"$(windows_named "$TOOLBAR" | head -n 1)"
read -r TX TY TW _ <<<"$(x_geometry "$TOOLBAR" | head -n 1)"
input "move Meta-1 $((TX + (BX - TAX + BW / 2) * TW / TAW - META1_X)) $((TY + (BY - TAY + BH / 2) * TW / TAW))" "down" "up"
wait_for no_overlay || { app_log >&2; ua11y dump >&2; fail "the pin button left the capture open"; }
wait_for eval '[ -n "$(windows_named "$PIN")" ]' || { app_log >&2; fail "no pin"; }
# The pin shows the selection where it was, at its size in device pixels (once mutter has
# placed its X window).
PIN_PLACE="$((META1_X + PX1)) $PY1 $((PX2 - PX1)) $((PY2 - PY1))"
wait_for eval '[ "$(x_geometry "$PIN" | head -n 1)" = "$PIN_PLACE" ]' \
  || fail "the pin is at $(x_geometry "$PIN" | head -n 1), not over the selection $PIN_PLACE"
note "pin at $PIN_PLACE"

user_bg later xmessage -geometry 900x700+$((META1_X + 100))+100 -name vantorel-e2e-later "a window opened after the pin"
later_window() { as_user xdotool search --onlyvisible --classname vantorel-e2e-later 2>/dev/null | head -n 1; }
wait_for eval '[ -n "$(later_window)" ]' || fail "the later window did not show"
LATER=$(later_window)
PIN_ID=$(as_user xdotool search --onlyvisible --name "^$PIN\$" | head -n 1)
[ -n "$PIN_ID" ] || fail "the pin has no X window"
# Stacking: mutter's list of the managed X windows, bottom to top; a window enters it when
# mutter manages it, stacked on top of its layer.
stack_index() { # stack_index ID: its place in the list, empty when not listed
  local i=0 id
  for id in $(as_user xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
    [ $((id)) -eq $(($1)) ] && { echo "$i"; return 0; }
    i=$((i + 1))
  done
  return 1
}
wait_for stack_index "$LATER" || fail "mutter does not manage the later window"
PIN_AT=$(stack_index "$PIN_ID") || fail "the pin is not among mutter's windows"
LATER_AT=$(stack_index "$LATER")
[ "$PIN_AT" -gt "$LATER_AT" ] || fail "the pin ($PIN_ID) is below the later window ($LATER): $(as_user xprop -root _NET_CLIENT_LIST_STACKING)"

note "the program ends cleanly"
gnome_stop_app
echo "PASS"
