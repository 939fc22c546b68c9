#!/usr/bin/env bash
# The capture toolbar never becomes the active window; its tooltips must show anyway. A
# highlighter stroke along one pixel row is a mark like any other: it is drawn and copied.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
# The desktop colour the copied image is compared with: (90, 110, 140).
paint_root '#5a6e8c'
start_trayer
start_app_launched

# The selection: 400 × 200 pixels whose top-left corner is at (300, 200) of the root window.
SEL_X=300 SEL_Y=200 SEL_W=400 SEL_H=200
open_capture 640 600
select_region $SEL_X $SEL_Y $((SEL_X + SEL_W)) $((SEL_Y + SEL_H))

toolbar=$(visible_window "Screenshot Toolbar")
[ -n "$toolbar" ] || fail "no toolbar"
read -r TB_X TB_Y _ _ <<<"$(window_geometry "$toolbar")"

# A visible window of the program that the window system knows as a tooltip.
tooltip_shown() {
  local id
  for id in $(xdotool search --onlyvisible --class vantorel 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
  done
  return 1
}

note "hovering the copy button shows its tooltip"
tooltip_shown && fail "a tooltip before any hover"
# The copy button: x 319 to 349, y 2 to 34 within the toolbar.
xdotool mousemove $((TB_X + 334)) $((TB_Y + 18)); sleep 0.1
xdotool mousemove $((TB_X + 335)) $((TB_Y + 18))
wait_for tooltip_shown || fail "no tooltip after hovering the copy button"

note "a horizontal highlighter stroke is drawn and copied"
xdotool key h
sleep 0.3
ROW=$((SEL_Y + 100))
xdotool mousemove $((SEL_X + 50)) $ROW; sleep 0.1
xdotool mousedown 1; sleep 0.1
for x in 100 150 200 250 300 350; do
  xdotool mousemove $((SEL_X + x)) $ROW; sleep 0.05
done
xdotool mouseup 1; sleep 0.3
xdotool key ctrl+c
wait_for overlay_gone || fail "the capture stayed open after Ctrl+C"
xclip -selection clipboard -t image/png -o >"$E2E_HOME/copied.png" || fail "no PNG on the clipboard"

pixel() {  # pixel X Y: "R G B" of the copied image
  convert "$E2E_HOME/copied.png" -format '%[fx:int(255*p{'"$1"','"$2"'}.r)] %[fx:int(255*p{'"$1"','"$2"'}.g)] %[fx:int(255*p{'"$1"','"$2"'}.b)]' info:
}
size=$(convert "$E2E_HOME/copied.png" -format '%w %h' info:)
[ "$size" = "$SEL_W $SEL_H" ] || fail "the copied image is $size"
# Away from the stroke: the desktop itself.
read -r r g b <<<"$(pixel 200 20)"
[ "$b" -ge 130 ] || fail "the desktop away from the stroke reads $r $g $b"
# Along the stroke, the yellow highlighter (multiplied at 45 %) takes the blue out.
for x in 80 150 200 250 320; do
  read -r r g b <<<"$(pixel $x 100)"
  [ "$b" -le 100 ] && [ "$r" -ge 80 ] || fail "no highlighter at ($x, 100) of the copied image: $r $g $b"
done

kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
