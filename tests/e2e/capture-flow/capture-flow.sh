#!/usr/bin/env bash
# The capture flow of the real program, as a person drives it: the capture hot key, a selection
# dragged over a known picture, then Ctrl+C (the clipboard holds exactly that part of the
# picture as PNG), Ctrl+S (Return in the save dialog writes it into the remembered folder) and
# Ctrl+T (a pin window shows it where it was; the wheel zooms it; Esc closes it). The OCR result
# panel of a selection, after the pointer has rested on a toolbar button until its tooltip showed
# and went and after a cancelled Save dialog, still snaps to the selection's edge when dragged.
# With CAPTURE_FLOW_SCREENSHOTS set to a folder, pictures of the status menu and of a pin go there.
source "$E2E_LIB"

# A visible window of the program that the window system knows as a tooltip.
tooltip_shown() {
  local id
  for id in $(xdotool search --onlyvisible --class vantorel 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
  done
  return 1
}
tooltip_gone() { ! tooltip_shown; }
# has_focus ID: the window ID has the keyboard focus.
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# at ID X Y: the window ID stands with its top-left corner at (X, Y).
at() { read -r _x _y _ _ <<<"$(window_geometry "$1")" && [ "$_x" -eq "$2" ] && [ "$_y" -eq "$3" ]; }
e2e_setup
PATTERN=${CAPTURE_FLOW_PATTERN:?}
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
paint_root
start_trayer

# The save dialog opens in this folder.
SHOTS=$HOME/shots
mkdir -p "$SHOTS" "$XDG_CONFIG_HOME/Vantorel"
cat >"$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json" <<JSON
{"imageExport.lastDirectory": {"t": "string", "v": "$SHOTS"}}
JSON

"$PATTERN" show 200 120 600 400 >"$E2E_HOME/pattern.log" 2>&1 &
PATTERN_PID=$!
E2E_PIDS+=($PATTERN_PID)
wait_for grep -q shown "$E2E_HOME/pattern.log" || fail "the pattern did not show"

start_app
wait_for tray_icon_shown || fail "the tray icon did not appear"
wait_for app_log_has "Startup performed" || fail "the program did not start"

# The selection: 200 × 150 pixels whose top-left corner is at (300, 200) of the root window.
SEL_X=300 SEL_Y=200 SEL_W=200 SEL_H=150

capture_selection() {
  open_capture 640 400
  select_region $SEL_X $SEL_Y $((SEL_X + SEL_W)) $((SEL_Y + SEL_H)) 0.3
}

check_image() {  # check_image FILE X Y W H
  "$PATTERN" check "$@" || fail "$1 is not the selected part of the picture"
}

note "Ctrl+C copies the selection as PNG"
capture_selection
xdotool key ctrl+c
wait_for overlay_gone || fail "the capture stayed open after Ctrl+C"
# The overlay goes before the picture is encoded: the PNG comes a moment later.
clipboard_png() { xclip -selection clipboard -t image/png -o >"$E2E_HOME/copied.png" 2>/dev/null && [ -s "$E2E_HOME/copied.png" ]; }
wait_for clipboard_png || fail "no PNG on the clipboard"
check_image "$E2E_HOME/copied.png" $SEL_X $SEL_Y $SEL_W $SEL_H

note "the capture hot key during a plain capture closes it"
xdotool mousemove 640 400
xdotool key super+shift+s
wait_for overlay_shown || fail "no capture opened"
sleep 0.3
xdotool key super+shift+s
wait_for overlay_gone || fail "a second press did not close the capture"
# A third press must open a capture: had the second one opened another, the third would close it.
xdotool key super+shift+s
wait_for overlay_shown || fail "a second press opened another capture"
xdotool key Escape
wait_for overlay_gone || fail "Esc did not close the capture"

note "the hot key works with Num Lock and Caps Lock on"
for lock in Num_Lock Caps_Lock; do
  xdotool key "$lock"
  xdotool key super+shift+s
  wait_for overlay_shown || fail "the hot key did nothing with $lock on"
  xdotool key Escape
  wait_for overlay_gone || fail "Esc did not close the capture with $lock on"
  xdotool key "$lock"
done

note "Ctrl+S saves a PNG into the remembered folder"
capture_selection
xdotool key ctrl+s
dialog=$(wait_window '^Save Screenshot$') || fail "no save dialog"
wait_for has_focus "$dialog" || fail "the save dialog did not take the keyboard"
xdotool key Return
saved_file() { ls "$SHOTS"/*.png 2>/dev/null | head -n 1; }
file_saved() { [ -n "$(saved_file)" ]; }
wait_for file_saved || fail "nothing was saved in $SHOTS"
saved=$(saved_file)
[[ $(basename "$saved") =~ ^Screenshot\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}\.[0-9]{2}\.[0-9]{2}\.png$ ]] \
  || fail "unexpected file name: $(basename "$saved")"
wait_for overlay_gone || fail "the capture stayed open after saving"
sleep 0.3
check_image "$saved" $SEL_X $SEL_Y $SEL_W $SEL_H

if [ -n "${CAPTURE_FLOW_SCREENSHOTS:-}" ]; then
  mkdir -p "$CAPTURE_FLOW_SCREENSHOTS"
  xdotool mousemove --window "$(tray_icon)" 8 8 click 3
  sleep 1
  import -window root -crop 440x230+840+0 +repage "$CAPTURE_FLOW_SCREENSHOTS/status-menu.png"
  xdotool key Escape
  sleep 0.5
fi

note "the OCR panel, after a tooltip and a cancelled Save dialog, snaps to the selection"
capture_selection
toolbar=$(wait_window '^Screenshot Toolbar$') || fail "no capture toolbar"
read -r TX TY _ _ <<<"$(window_geometry "$toolbar")"
# Five tool buttons, undo and redo, then pin, save and copy, then OCR: 30 points wide, 2 apart,
# groups 12 apart.
SAVE_X=$((TX + 7 + 5 * 32 + 12 + 2 * 32 + 12 + 32 + 15))
COPY_X=$((SAVE_X + 32))
OCR_X=$((TX + 7 + 5 * 32 + 12 + 2 * 32 + 12 + 3 * 32 + 12 + 15))
xdotool mousemove "$OCR_X" $((TY + 18)); sleep 0.2
xdotool click 1
wait_for shown "Extract Text" || { cat "$E2E_HOME/app.log" >&2; fail "no OCR result panel"; }
result=$(visible_window "Extract Text")
wait_for stable_geometry "$result" || fail "the result panel kept changing"

xdotool mousemove $((COPY_X - 1)) $((TY + 18)); sleep 0.1
xdotool mousemove "$COPY_X" $((TY + 18))
wait_for tooltip_shown || fail "no tooltip on the toolbar's copy button"
xdotool mousemove 640 700
wait_for tooltip_gone || fail "the tooltip stayed after the pointer left"

xdotool mousemove "$SAVE_X" $((TY + 18)); sleep 0.2
xdotool click 1
dialog=$(wait_window '^Save Screenshot$') || fail "the toolbar's save button opened no dialog"
wait_for has_focus "$dialog" || fail "the save dialog did not take the keyboard"
xdotool key Escape
wait_for gone "Save Screenshot" || fail "Escape left the save dialog open"
wait_for shown "Extract Text" || fail "the result panel did not come back after the cancelled save"
overlay_shown || fail "cancelling the save ended the capture"
result=$(visible_window "Extract Text")
read -r RX RY RW RH <<<"$(stable_geometry "$result")" || fail "the result panel kept changing"
note "result panel at $RX,$RY ${RW}x$RH"

# Grab the panel by its top margin, drag it well away to the right, then back to where the
# pointer alone puts its left edge 6 beyond the snapped place, 40 below the selection's top.
SNAP_X=$((SEL_X + SEL_W + 8))
GRAB_X=$((RX + RW / 2)) GRAB_Y=$((RY + 5))
TARGET_X=$((SNAP_X + 6 + GRAB_X - RX)) TARGET_Y=$((SEL_Y + 40 + GRAB_Y - RY))
FAR_X=$((TARGET_X + 200))
xdotool mousemove "$GRAB_X" "$GRAB_Y"; sleep 0.2
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4 5; do
  xdotool mousemove $((GRAB_X + (FAR_X - GRAB_X) * step / 5)) $((GRAB_Y + (TARGET_Y - GRAB_Y) * step / 5)); sleep 0.05
done
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((FAR_X + (TARGET_X - FAR_X) * step / 8)) "$TARGET_Y"; sleep 0.05
done
sleep 0.2
xdotool mouseup 1
snapped() { read -r _x _ _ _ <<<"$(window_geometry "$result")" && [ "$_x" -eq "$SNAP_X" ]; }
wait_for snapped \
  || fail "the panel stopped at $(window_geometry "$result"), not snapped at x $SNAP_X beside the selection"
# Esc closes the panel, a second Esc the capture.
xdotool key Escape
wait_for gone "Extract Text" || fail "Esc left the result panel open"
xdotool key Escape
wait_for overlay_gone || fail "the second Esc left the capture open"

note "Ctrl+T pins the selection where it was"
capture_selection
xdotool key ctrl+t
pin=$(wait_window '^Pinned Screenshot$') || fail "no pin window"
wait_for overlay_gone || fail "the capture stayed open after pinning"
geometry() { window_geometry "$pin"; }
pin_in_place() { [ "$(geometry)" = "$SEL_X $SEL_Y $SEL_W $SEL_H" ]; }
wait_for pin_in_place || fail "the pin stands at $(geometry)"
# The pin's thin focus border lies on its outermost pixels: the picture is checked inside it.
import -window root -crop $((SEL_W - 2))x$((SEL_H - 2))+$((SEL_X + 1))+$((SEL_Y + 1)) +repage "$E2E_HOME/pin.png"
check_image "$E2E_HOME/pin.png" $((SEL_X + 1)) $((SEL_Y + 1)) $((SEL_W - 2)) $((SEL_H - 2))


note "the wheel zooms the pin"
xdotool mousemove $((SEL_X + SEL_W / 2)) $((SEL_Y + SEL_H / 2))
sleep 0.2
xdotool click 4
zoomed_in() { read -r _ _ w h <<<"$(geometry)" && [ "$w" -gt $SEL_W ] && [ "$h" -gt $SEL_H ]; }
wait_for zoomed_in || fail "the wheel did not zoom the pin in: $(geometry)"
read -r _ _ w h <<<"$(stable_geometry "$pin")" || fail "the pin kept changing its size"
xdotool click 5 click 5
zoomed_out() { read -r _ _ w2 _ <<<"$(geometry)" && [ "$w2" -lt "$w" ]; }
wait_for zoomed_out || fail "the wheel did not zoom the pin out: $(geometry)"

if [ -n "${CAPTURE_FLOW_SCREENSHOTS:-}" ]; then
  # The pin alone on the desktop, once the picture under it has gone.
  kill "$PATTERN_PID"
  sleep 0.5
  import -window root -crop 320x260+240+145 +repage "$CAPTURE_FLOW_SCREENSHOTS/pin.png"
fi

note "Esc closes the pin"
xdotool click 1
wait_for has_focus "$pin" || fail "the clicked pin did not take the keyboard"
xdotool key Escape
wait_for gone "Pinned Screenshot" || fail "Esc did not close the pin"

kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
