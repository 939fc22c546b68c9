#!/usr/bin/env bash
# A pin of the real program: a window shows a line of large black-on-white text; the capture hot
# key, a selection over it and the toolbar's pin button pin it. Dragging the pin's right edge
# 100 pixels widens it by 100; dragging its bottom-right corner keeps its aspect ratio. The pin's
# menu shows its toolbar, whose OCR button shows the recognised text in a result panel beside the
# pin; the panel's copy button puts it on the clipboard. After the pointer has rested on a toolbar
# button until its tooltip showed and went, and after a cancelled Save dialog, the panel dragged
# away and back near the pin snaps above the pin with the gap, and pulled far enough it follows the
# pointer again. With PIN_FLOW_SCREENSHOT set, a picture of the pin, its toolbar and the panel
# goes there.
source "$E2E_LIB"

# A visible window of the program that the window system knows as a tooltip (or as the type
# given).
window_type_shown() {
  local id type=${1:-TOOLTIP}
  for id in $(xdotool search --onlyvisible --class vantorel 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$type" && return 0
  done
  return 1
}
tooltip_shown() { window_type_shown TOOLTIP; }
tooltip_gone() { ! tooltip_shown; }
# has_focus ID: the window ID has the keyboard focus.
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# at ID X Y: the window ID stands with its top-left corner at (X, Y).
at() { read -r _x _y _ _ <<<"$(window_geometry "$1")" && [ "$_x" -eq "$2" ] && [ "$_y" -eq "$3" ]; }
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
TEXT="Vantorel reads text"
# The gap the panel keeps from the pin when snapped.
SNAP_GAP=8

start_xvfb 1280x800
paint_root
start_trayer

show_text 240 200 640 140 "$TEXT"

start_app_launched

# drag X Y DX DY: a left-button drag from (X, Y) by (DX, DY) in ten steps.
drag() {
  local x=$1 y=$2 dx=$3 dy=$4 i
  xdotool mousemove "$x" "$y"; sleep 0.2
  xdotool mousedown 1; sleep 0.1
  for i in $(seq 1 10); do
    xdotool mousemove $((x + dx * i / 10)) $((y + dy * i / 10)); sleep 0.05
  done
  sleep 0.2
  xdotool mouseup 1
}

note "pin a capture of the text"
open_capture 640 400
select_region 230 190 890 350
toolbar=$(wait_window '^Screenshot Toolbar$') || fail "no capture toolbar"
read -r TX TY _ _ <<<"$(window_geometry "$toolbar")"
# Five tool buttons, undo and redo, then pin, save and copy: 30 points wide, 2 apart, groups 12 apart.
PIN_BUTTON_X=$((TX + 7 + 5 * 32 + 12 + 2 * 32 + 12 + 15))
xdotool mousemove "$PIN_BUTTON_X" $((TY + 18)); sleep 0.2
xdotool click 1
wait_for gone "Screenshot Selection" || fail "pinning left the capture open"
wait_for shown "Pinned Screenshot" || { cat "$E2E_HOME/app.log" >&2; fail "no pin"; }
pin=$(visible_window "Pinned Screenshot")
read -r PX PY PW PH <<<"$(window_geometry "$pin")"
note "pin at $PX,$PY ${PW}x$PH"
[ "$PW" -eq 660 ] && [ "$PH" -eq 160 ] || fail "the pin is ${PW}x$PH, not the selection's 660x160"

note "the right edge dragged 100 pixels"
drag $((PX + PW - 3)) $((PY + PH / 2)) 100 0
widened() { read -r _ _ W _ <<<"$(window_geometry "$pin")" && [ $((W - PW - 100)) -ge -2 ] && [ $((W - PW - 100)) -le 2 ]; }
wait_for widened || fail "the pin grew from $PW to $(window_geometry "$pin"), not by 100"
read -r X Y W H <<<"$(window_geometry "$pin")"
[ "$X" -eq "$PX" ] && [ "$H" -eq "$PH" ] || fail "the right edge moved the pin to $X,$Y ${W}x$H"
PW=$W

note "the bottom-right corner keeps the aspect ratio"
drag $((PX + PW - 3)) $((PY + PH - 3)) 40 60
grown() { read -r _ _ W H <<<"$(window_geometry "$pin")" && [ "$W" -gt "$PW" ] && [ "$H" -gt "$PH" ]; }
wait_for grown || fail "the corner did not grow the pin: $(window_geometry "$pin")"
read -r X Y W H <<<"$(stable_geometry "$pin")" || fail "the pin kept changing its size"
python3 - "$PW" "$PH" "$W" "$H" <<'PY' || fail "the corner changed the aspect ratio: ${PW}x$PH to ${W}x$H"
import sys
w0, h0, w1, h1 = map(float, sys.argv[1:])
assert w1 > w0 and h1 > h0, (w0, h0, w1, h1)
assert abs(w1 / h1 - w0 / h0) <= 0.02 * (w0 / h0), (w0 / h0, w1 / h1)
PY
[ "$X" -eq "$PX" ] && [ "$Y" -eq "$PY" ] || fail "the corner moved the pin's top-left corner to $X,$Y"
PW=$W PH=$H

note "the pin's menu shows its toolbar"
xdotool mousemove $((PX + PW / 2)) $((PY + PH / 2)); sleep 0.2
xdotool click 3; sleep 0.5
# Copy Image, Save Image…, then Toolbar (the toolbar showing below is what is checked).
xdotool key Down Down Down Return
wait_for shown "Pin Toolbar" || { cat "$E2E_HOME/app.log" >&2; fail "the menu's Toolbar item showed no toolbar"; }
pin_toolbar=$(visible_window "Pin Toolbar")
read -r BX BY BW BH <<<"$(window_geometry "$pin_toolbar")"
[ "$BW" -eq 204 ] && [ "$BH" -eq 38 ] || fail "the toolbar is ${BW}x$BH"
[ "$BY" -eq $((PY + PH + 6)) ] || fail "the toolbar is at y $BY, not 6 below the pin"

note "OCR from the toolbar"
# Copy, save, then OCR: 30 wide, 32 apart, from 7.
xdotool mousemove $((BX + 7 + 2 * 32 + 15)) $((BY + 19)); sleep 0.2
xdotool click 1
wait_for shown "Extract Text" || { cat "$E2E_HOME/app.log" >&2; fail "no OCR result panel"; }
shown "Pin Toolbar" || fail "the toolbar went away"

ocr_done() { [ "$(copy_panel_text "Extract Text" 2>/dev/null)" = "$TEXT" ]; }
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for ocr_done || fail "the panel did not show \"$TEXT\" but \"$(copy_panel_text "Extract Text" 2>&1)\""

panel=$(visible_window "Extract Text")
read -r RX RY RW RH <<<"$(window_geometry "$panel")"
note "result panel at $RX,$RY ${RW}x$RH"

if [ -n "${PIN_FLOW_SCREENSHOT:-}" ]; then
  xdotool mousemove 1250 780
  sleep 1.3  # the copy button's check mark fades
  left=$((PX < RX ? PX : RX)); top=$((PY < RY ? PY : RY))
  right=$((RX + RW > PX + PW ? RX + RW : PX + PW)); bottom=$((BY + BH > RY + RH ? BY + BH : RY + RH))
  left=$((left > 20 ? left - 20 : 0)); top=$((top > 20 ? top - 20 : 0))
  import -window root -crop $((right - left + 20))x$((bottom - top + 20))+$left+$top +repage "$PIN_FLOW_SCREENSHOT"
fi

note "resting on a toolbar button shows its tooltip, which goes when the pointer leaves"
# The copy button, the first of the pin's toolbar.
xdotool mousemove $((BX + 7 + 14)) $((BY + 19)); sleep 0.1
xdotool mousemove $((BX + 7 + 15)) $((BY + 19))
wait_for tooltip_shown || fail "no tooltip on the pin toolbar's copy button"
xdotool mousemove 1250 780
wait_for tooltip_gone || fail "the tooltip stayed after the pointer left"

note "a Save dialog opened from the toolbar and cancelled"
xdotool mousemove $((BX + 7 + 32 + 15)) $((BY + 19)); sleep 0.2
xdotool click 1
save_dialog=$(wait_window '^Save Image$') || fail "the toolbar's save button opened no dialog"
wait_for has_focus "$save_dialog" || fail "the Save dialog did not take the keyboard"
xdotool key Escape
wait_for gone "Save Image" || fail "Escape left the Save dialog open"
shown "Extract Text" || fail "cancelling the Save dialog hid the result panel"
[ "$(window_geometry "$panel")" = "$RX $RY $RW $RH" ] || fail "the result panel moved to $(window_geometry "$panel")"

note "the panel dragged away and back near the pin snaps above it"
# Above the pin, clear of its left and right edges so that only the edge counts.
SNAP_Y=$((PY - SNAP_GAP - RH))
[ "$SNAP_Y" -ge 0 ] || fail "no room above the pin for the test"
# Grab the panel by its top margin, above the text.
GRAB_X=$((RX + RW / 2)) GRAB_Y=$((RY + 5))
xdotool mousemove "$GRAB_X" "$GRAB_Y"; sleep 0.2
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4 5; do
  xdotool mousemove $((GRAB_X + 30 * step)) $((GRAB_Y + 40 * step)); sleep 0.05
done
# Where the pointer alone puts the panel's left edge 100 inside the pin's and its bottom edge 6
# above the snapped place.
TARGET_X=$((PX + 100 + GRAB_X - RX)) TARGET_Y=$((SNAP_Y - 6 + GRAB_Y - RY))
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((GRAB_X + 150 + (TARGET_X - GRAB_X - 150) * step / 8)) \
    $((GRAB_Y + 200 + (TARGET_Y - GRAB_Y - 200) * step / 8)); sleep 0.05
done
sleep 0.2
xdotool mouseup 1
wait_for at "$panel" $((PX + 100)) "$SNAP_Y" \
  || fail "the panel stopped at $(window_geometry "$panel"), not snapped at $((PX + 100)),$SNAP_Y (pin top $PY)"
read -r X Y W H <<<"$(window_geometry "$panel")"

note "pulled beyond the release distance it follows the pointer again"
xdotool mousemove $((X + RW / 2)) $((Y + 5)); sleep 0.2
xdotool mousedown 1; sleep 0.1
for step in 1 2 3 4 5 6; do
  xdotool mousemove $((X + RW / 2)) $((Y + 5 - 10 * step)); sleep 0.05
done
xdotool mouseup 1
wait_for at "$panel" "$X" $((SNAP_Y - 60)) \
  || fail "the released panel is at $(window_geometry "$panel"), not at y $((SNAP_Y - 60))"

note "the pin dragged by its middle moves, and its toolbar with it"
drag $((PX + PW / 2)) $((PY + PH / 2)) -20 30
wait_for at "$pin" $((PX - 20)) $((PY + 30)) \
  || fail "the pin went to $(window_geometry "$pin"), not $((PX - 20)),$((PY + 30))"
wait_for at "$pin_toolbar" $((BX - 20)) $((BY + 30)) \
  || fail "the toolbar went to $(window_geometry "$pin_toolbar"), not along with the pin"

kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
