#!/usr/bin/env bash
# The capture toolbar never becomes the active window, so the overlay keeps the keyboard and
# walks the toolbar itself: every button reports the focusable state, Tab moves over the
# enabled buttons, Space presses the one reached, and Esc keeps its meaning.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
paint_root
start_trayer
start_a11y
start_app_launched

open_capture 640 600
select_region 300 200 700 400
[ -n "$(visible_window "Screenshot Toolbar")" ] || fail "no toolbar"

note "every toolbar button is focusable; the tools are radio buttons"
a11y wait window="Screenshot Toolbar" role="radio button" name~='^Rectangle' >/dev/null \
  || { a11y dump >&2; fail "no rectangle button on the bus"; }
buttons=$(a11y find window="Screenshot Toolbar" role~='^(push|radio) button$' | wc -l)
focusable=$(a11y find window="Screenshot Toolbar" role~='^(push|radio) button$' state=focusable | wc -l)
[ "$buttons" -ge 13 ] && [ "$focusable" = "$buttons" ] \
  || { a11y dump >&2; fail "$focusable of $buttons toolbar buttons are focusable"; }

note "Tab and Space choose the rectangle, then the text tool"
xdotool key Tab
xdotool key space
a11y wait window="Screenshot Toolbar" role="radio button" name~='^Rectangle' state=checked >/dev/null \
  || { a11y dump >&2; cat "$E2E_HOME/app.log" >&2; fail "Tab, Space did not choose the rectangle"; }
# Past the lines and pen groups to the text group.
xdotool key Tab Tab Tab
xdotool key space
a11y wait window="Screenshot Toolbar" role="radio button" name~='^Text' state=checked >/dev/null \
  || { a11y dump >&2; fail "Tab three times, Space did not choose the text tool"; }
a11y wait --gone window="Screenshot Toolbar" role="radio button" name~='^Rectangle' state=checked >/dev/null \
  || fail "the rectangle stayed chosen"
overlay_shown || fail "the capture ended"

note "Esc still closes the tool, then the capture"
xdotool key Escape
a11y wait --gone window="Screenshot Toolbar" role="radio button" name~='^Text' state=checked >/dev/null \
  || fail "Esc did not close the text tool"
overlay_shown || fail "the first Esc ended the capture"
xdotool key Escape
wait_for overlay_gone || fail "the second Esc did not end the capture"

kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
