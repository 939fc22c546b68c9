#!/usr/bin/env bash
# A new user's first launch, signed out: the capture hot key takes the practice capture and the
# spotlight tour runs up to its translation step. "Translate" without an account closes the
# capture and opens the sign-in window. Once that window is closed, capturing must work again:
# the hot key opens the capture (the practice again, onboarding is not done) and Esc closes it;
# the status menu's "Take Screenshot" and "Guide and Permissions…" bring the guide back. (A tour
# that had lost its capture once held every later request back, and no capture showed again.)
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
# Signed out, no key of its own, and nothing of the AI or the account service is reachable.
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"
export VANTOREL_ACCOUNT_SERVICE_BASE_URL="http://127.0.0.1:9"

# From an installation prefix the program counts as installed and shows the first-launch guide.
install_in_prefix

start_xvfb 1280x800
paint_root
start_trayer
start_a11y
start_app

GUIDE="Take your first screenshot"
# show_log: the program's output and the names of the windows on screen, for a failure.
show_log() {
  cat "$E2E_HOME/app.log" >&2
  echo "windows shown:" >&2
  xdotool search --onlyvisible --name . getwindowname %@ >&2 2>/dev/null || true
}
drag() { select_region "$1" "$2" "$3" "$4" 0.4; }  # drag X1 Y1 X2 Y2
# callout TITLE_REGEX: waits until the tour's callout shows a step whose title matches.
callout() {
  a11y wait window="Spotlight Callout" role=label name~="$1" >/dev/null \
    || { show_log; a11y dump >&2; fail "the tour did not reach the step \"$1\""; }
}
# tool NAME_REGEX: a real click on the capture toolbar's button whose name matches.
tool() {
  a11y wait window="Screenshot Toolbar" role~="^(push|radio) button$" name~="$1" >/dev/null \
    || { a11y dump >&2; fail "no toolbar button \"$1\""; }
  sleep 0.3
  click_object window="Screenshot Toolbar" role~="^(push|radio) button$" name~="$1" || fail "no toolbar button \"$1\""
  sleep 0.3
}
# extents FILTER…: X Y W H of the first shown object that matches.
extents() { a11y find "$@" | awk 'NR == 1' | cut -f5; }
# menu_item REGEX: a click on the tray icon opens the status menu; presses its item that matches.
# (A second launch would show the guide here, not the menu: onboarding is not done.)
menu_item() {
  local icon; icon=$(tray_icon)
  [ -n "$icon" ] || fail "no tray icon"
  a11y menu --press "$1" -- xdotool mousemove --window "$icon" 8 8 click 1 >/dev/null \
    || { show_log; fail "no status menu item \"$1\""; }
}
# close_guide: a click on the guide's heading gives it the keyboard; Esc closes it.
close_guide() {
  local x y w h
  read -r x y w h <<<"$(extents window="$GUIDE" role=label name="$GUIDE")"
  [ -n "$h" ] || fail "the guide shows no heading"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.1
  xdotool click 1; sleep 0.2
  xdotool key Escape
  wait_for gone "$GUIDE" || fail "Esc left the guide open"
}

note "a first launch shows the guide"
wait_for tray_icon_shown || fail "the tray icon did not dock"
wait_for app_log_has "Welcome visible after" || { show_log; fail "no guide at the first launch"; }
a11y wait window="$GUIDE" role=label name="Weekend library hours" >/dev/null || fail "the guide shows no practice card"
# The practice card, measured from its heading (the guide sits where the desktop puts it).
read -r HX HY HW HH <<<"$(extents window="$GUIDE" role=label name="Weekend library hours")"

note "the capture hot key takes the practice capture and the tour starts"
xdotool key super+shift+s
wait_for overlay_shown || { show_log; fail "no practice capture"; }
wait_for app_log_has "Practice started with selection spotlight" || { show_log; fail "the tour did not start"; }
callout '^Select the practice card$'
sleep 0.5

note "select the card, then the arrow, the rectangle and text recognition"
# From the heading's top left to below the last row's right: the whole card.
SEL_X1=$((HX - 12)) SEL_Y1=$((HY + 3)) SEL_X2=$((HX + HW + 12)) SEL_Y2=$((HY + 95))
drag $SEL_X1 $SEL_Y1 $SEL_X2 $SEL_Y2
callout '^Try the arrow tool$'
tool '^Arrow '
callout '^Draw an arrow$'
drag $((SEL_X1 + 40)) $((SEL_Y1 + 30)) $((SEL_X1 + 160)) $((SEL_Y1 + 70))
callout '^Choose the rectangle tool'
tool '^Rectangle '
callout '^Drag inside the highlighted capture'
drag $((SEL_X1 + 200)) $((SEL_Y1 + 40)) $((SEL_X1 + 330)) $((SEL_Y1 + 75))
callout '^Extract text$'
tool '^Extract Text'
# Recognised (its reading) or failed (its retry): both go on to the translation.
a11y wait window="Spotlight Callout" role="push button" >/dev/null || { show_log; a11y dump >&2; fail "no way on after recognition"; }
sleep 0.5
a11y press window="Spotlight Callout" role="push button" || fail "the callout's button could not be pressed"

note "the translation step: Translate, signed out, opens the sign-in window and closes the capture"
callout '^Click Translate to use'
a11y wait window="Screenshot Toolbar" role="push button" name=Translate >/dev/null || fail "no Translate button"
sleep 0.3
a11y press window="Screenshot Toolbar" role="push button" name=Translate || fail "Translate could not be pressed"
# Without a translation language of their own the user is first asked for one (unless the
# recognised text decides it): the first language in the list, then the panel's Translate.
asked_or_sign_in() {
  a11y find window="Sign In" role="push button" name="Send code" || a11y find window=Translate role="combo box"
}
wait_for asked_or_sign_in || { show_log; a11y dump >&2; fail "Translate led neither to the language nor to the sign-in"; }
if a11y find window=Translate role="combo box" >/dev/null; then
  click_object window=Translate role="combo box" || fail "the language list could not be opened"
  sleep 0.5
  xdotool key Down; sleep 0.2
  xdotool key Return; sleep 0.2
  a11y wait window=Translate role="push button" name=Translate state=enabled >/dev/null \
    || { a11y dump >&2; fail "choosing a language did not enable the panel's Translate"; }
  a11y press window=Translate role="push button" name=Translate || fail "the panel's Translate could not be pressed"
fi
a11y wait window="Sign In" role="push button" name="Send code" >/dev/null \
  || { show_log; a11y dump >&2; fail "Translate without an account opened no sign-in window"; }
wait_for shown "Sign In" || fail "the sign-in window is not mapped"
wait_for overlay_gone || fail "the capture stayed on screen over the sign-in window"
wait_for gone "Spotlight Ring" || fail "the tour's ring stayed over the sign-in window"

note "close the sign-in window"
read -r SX SY SW SH <<<"$(extents window="Sign In" role=label name~='.')"
xdotool mousemove $((SX + 5)) $((SY + SH / 2)); sleep 0.1
xdotool click 1; sleep 0.2
xdotool key ctrl+w
wait_for gone "Sign In" || { show_log; fail "Ctrl+W left the sign-in window open"; }
a11y wait --gone window="Sign In" >/dev/null || fail "the sign-in window is still in the accessibility tree"

note "the capture hot key opens the capture again; Esc closes it"
xdotool mousemove 900 600
xdotool key super+shift+s
wait_for overlay_shown || { show_log; fail "after the sign-in window the capture hot key opened no capture"; }
sleep 0.5
xdotool key Escape
wait_for overlay_gone || fail "Esc left the capture open"

note "the status menu's Take Screenshot brings the guide back (onboarding is not done)"
shown "$GUIDE" && close_guide
menu_item '^Take Screenshot'
wait_for shown "$GUIDE" || { show_log; fail "the menu's Take Screenshot did nothing"; }

note "the status menu's Guide and Permissions… shows the guide"
close_guide
menu_item '^Guide and Permissions'
wait_for shown "$GUIDE" || { show_log; fail "the menu's Guide and Permissions… did nothing"; }

note "and the hot key still takes the capture"
xdotool mousemove 900 600
xdotool key super+shift+s
wait_for overlay_shown || { show_log; fail "the capture hot key opened no capture at the end"; }
sleep 0.5
xdotool key Escape
wait_for overlay_gone || fail "Esc left the last capture open"

stop_app
note "passed"
