#!/usr/bin/env bash
# The first launch as a new user meets it. The program runs from a temporary installation prefix
# (<prefix>/bin/vantorel beside <prefix>/share/vantorel), where it counts as installed and shows
# the first-launch guide. The capture hot key takes the practice capture; the tour then follows
# real input: the selection over the practice card, the arrow and rectangle tools and their
# strokes, text recognition, translation and the explanation (both fail here: no AI service is
# reachable, so the retry and "unavailable" callouts carry the tour on), and the pin. The pin
# coach follows a drag and a double-click to the summary. A second launch shows no guide.
# With ONBOARDING_SCREENSHOTS set to a folder, pictures of the guide and of the tour go there.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
# Nothing of the AI or the account service is reachable.
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"

install_in_prefix

start_xvfb 1280x800
paint_root
start_trayer
start_app

geometry_of() {  # x y w h of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible "$1")" ]; }
gone() { [ -z "$(visible "$1")" ]; }
drag() { select_region "$1" "$2" "$3" "$4" 0.4; }  # drag X1 Y1 X2 Y2
ring_centre() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$(visible '^Spotlight Ring$')")"
  echo $((x + w / 2)) $((y + h / 2))
}
ring_at() { [ "$(ring_centre)" = "$1" ]; }
# Waits until the ring has settled on a new target, then clicks its centre.
click_new_ring_target() {  # click_new_ring_target PREVIOUS_CENTRE
  local previous=$1 deadline=$((SECONDS + 20)) centre=""
  while :; do
    if shown '^Spotlight Ring$'; then
      centre=$(ring_centre)
      [ "$centre" != "$previous" ] && break
    fi
    if [ $SECONDS -ge $deadline ]; then
      [ -n "${ONBOARDING_SCREENSHOTS:-}" ] && import -window root "$ONBOARDING_SCREENSHOTS/failure.png"
      cat "$E2E_HOME/app.log" >&2
      fail "the ring did not move on from $previous"
    fi
    sleep 0.2
  done
  sleep 0.4
  RING=$(ring_centre)
  xdotool mousemove $RING click 1
  sleep 0.5
}
# The callout's Next button sits at its bottom right.
click_callout_next() {
  wait_for shown '^Spotlight Callout$' || fail "no callout"
  local x y w h
  read -r x y w h <<<"$(geometry_of "$(visible '^Spotlight Callout$')")"
  xdotool mousemove $((x + 256)) $((y + h - 31)) click 1
  sleep 0.6
}

note "a first launch shows the guide"
wait_for app_log_has "Welcome visible after" || { cat "$E2E_HOME/app.log" >&2; fail "no guide at the first launch"; }
guide=$(wait_window '^Take your first screenshot$') || { cat "$E2E_HOME/app.log" >&2; fail "the guide is not ready"; }
sleep 0.8
read -r GX GY GW GH <<<"$(geometry_of "$guide")"
if [ -n "${ONBOARDING_SCREENSHOTS:-}" ]; then
  mkdir -p "$ONBOARDING_SCREENSHOTS"
  import -window root -crop ${GW}x${GH}+${GX}+${GY} +repage "$ONBOARDING_SCREENSHOTS/onboarding-guide.png"
fi

note "the capture hot key takes the practice capture"
xdotool key super+shift+s
wait_for shown '^Screenshot Selection$' || { cat "$E2E_HOME/app.log" >&2; fail "no practice capture"; }
wait_for app_log_has "Practice started with selection spotlight" || fail "the tour did not start"
wait_for shown '^Spotlight Ring$' || fail "no ring around the practice card"
sleep 0.6
if [ -n "${ONBOARDING_SCREENSHOTS:-}" ]; then
  import -window root "$ONBOARDING_SCREENSHOTS/spotlight-tour.png"
fi

note "select the practice card"
# The card is 384 wide, centred in the guide, and ends 30 pixels above the guide's bottom.
CARD_LEFT=$((GX + (GW - 384) / 2)) CARD_BOTTOM=$((GY + GH - 30))
SEL_X1=$((CARD_LEFT + 4)) SEL_Y1=$((CARD_BOTTOM - 96)) SEL_X2=$((CARD_LEFT + 380)) SEL_Y2=$((CARD_BOTTOM - 4))
CARD_RING=$(ring_centre)
drag $SEL_X1 $SEL_Y1 $SEL_X2 $SEL_Y2

note "the arrow tool and an arrow"
click_new_ring_target "$CARD_RING"
ARROW_BUTTON=$RING
moved_from() { shown '^Spotlight Ring$' && [ "$(ring_centre)" != "$1" ]; }
wait_for moved_from "$ARROW_BUTTON" || fail "the ring stayed on the arrow tool"
SELECTION_RING=$(ring_centre)
drag $((SEL_X1 + 40)) $((SEL_Y1 + 30)) $((SEL_X1 + 160)) $((SEL_Y1 + 70))

note "the rectangle tool and a rectangle"
click_new_ring_target "$SELECTION_RING"
RECT_BUTTON=$RING
wait_for moved_from "$RECT_BUTTON" || fail "the ring stayed on the rectangle tool"
drag $((SEL_X1 + 200)) $((SEL_Y1 + 40)) $((SEL_X1 + 330)) $((SEL_Y1 + 75))

note "text recognition, then on to translation"
click_new_ring_target "$SELECTION_RING"
OCR_BUTTON=$RING
# Recognised (reading callout) or failed (retry callout): both offer the translation.
wait_for shown '^Spotlight Callout$' || fail "no callout after recognition"
sleep 1.5
click_callout_next

note "translation fails without an AI service; the retry callout goes on to the explanation"
# callout_picture: a digest of the callout's pixels; the retry callout replaces the step's text.
callout_picture() { import -window "$(visible '^Spotlight Callout$')" rgba:- 2>/dev/null | md5sum; }
callout_settled() { local a; a=$(callout_picture); sleep 0.3; [ "$a" = "$(callout_picture)" ]; }
callout_changed_from() { callout_settled && [ "$(callout_picture)" != "$1" ]; }
wait_for moved_from "$OCR_BUTTON" || fail "the ring stayed on text recognition"
wait_for callout_settled || fail "the translation step's callout did not settle"
TRANSLATE_CALLOUT=$(callout_picture)
click_new_ring_target "$OCR_BUTTON"
TRANSLATE_BUTTON=$RING
wait_for callout_changed_from "$TRANSLATE_CALLOUT" || fail "no retry callout after the translation failed"
click_callout_next

note "the explanation, unavailable here, then the pin"
wait_for moved_from "$TRANSLATE_BUTTON" || fail "the ring stayed on translation"
wait_for callout_settled || fail "the explanation step's callout did not settle"
EXPLAIN_CALLOUT=$(callout_picture)
click_new_ring_target "$TRANSLATE_BUTTON"
wait_for callout_changed_from "$EXPLAIN_CALLOUT" || fail "no callout after the explanation failed"
click_callout_next
click_new_ring_target "$RING"
pin=$(wait_window '^Pinned Screenshot$') || { cat "$E2E_HOME/app.log" >&2; fail "the tour made no pin"; }
wait_for gone '^Screenshot Selection$' || fail "the capture stayed open after pinning"
wait_for gone '^Spotlight Ring$' || fail "the ring stayed after the tour"

note "the pin coach: drag the pin, then double-click it"
wait_for shown '^Drag to move$' || { cat "$E2E_HOME/app.log" >&2; fail "no pin coach"; }
read -r PX PY PW PH <<<"$(geometry_of "$pin")"
drag $((PX + PW / 2)) $((PY + PH / 2)) $((PX + PW / 2 + 80)) $((PY + PH / 2 + 60))
wait_for shown '^Double-click to close$' || fail "the coach did not move on after the drag"
read -r PX PY PW PH <<<"$(geometry_of "$pin")"
xdotool mousemove $((PX + PW / 2)) $((PY + PH / 2)) click --repeat 2 --delay 80 1
wait_for shown '^Done$' || { cat "$E2E_HOME/app.log" >&2; fail "no tour summary"; }
grep -q '"vantorel.onboarding.completed.v1": {"t": "bool", "v": true}' "$XDG_CONFIG_HOME"/Vantorel/*.json \
  || grep -rq 'onboarding.completed.v1' "$XDG_CONFIG_HOME"/Vantorel/ || fail "onboarding not marked completed"

note "a second launch shows no guide"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
start_app
wait_for app_log_has "Launch received" || fail "the second launch did not start"
sleep 3
app_log_has "Welcome visible after" && fail "the guide showed again"
gone '^Take your first screenshot$' || fail "the guide window is open"

grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
