#!/usr/bin/env bash
# A build without an AI service walks the tour without an AI step. The program runs installed in
# a temporary prefix as such a build (VANTOREL_HOSTED_AI_BASE_URL=none), so the first launch shows
# the guide; the practice capture, the marks, text recognition and the pin follow real input,
# and every callout is read through the accessibility tree: its badge counts three stages, the
# callout after recognition goes on to the pin, and no callout offers translation or the AI.
# The marks are those the tour asks for: an arrow at an opening time, a frame around a row. The
# pin coach then leads to the summary, which lists no AI shortcut and no AI history.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
export VANTOREL_HOSTED_AI_BASE_URL=none

install_in_prefix

start_xvfb 1280x800
paint_root
start_trayer
start_a11y
start_app

CALLOUTS=$E2E_HOME/callouts.txt
: >"$CALLOUTS"
geometry_of() {  # x y w h of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible "$1")" ]; }
gone() { [ -z "$(visible "$1")" ]; }
ring_centre() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$(visible '^Spotlight Ring$')")"
  echo $((x + w / 2)) $((y + h / 2))
}
moved_from() { shown '^Spotlight Ring$' && [ "$(ring_centre)" != "$1" ]; }
# The callout's texts as a screen reader reads them, one a line; they are kept for the checks
# at the end.
callout_texts() { a11y find window='Spotlight Callout' role~='^(label|push button)$' | cut -f2 | grep -v '^$'; }
# callout_shows TEXT: the callout has an object named TEXT; its texts are then noted.
callout_shows() {
  local texts
  texts=$(callout_texts) || return 1
  grep -qxF -- "$1" <<<"$texts" || return 1
  echo "$texts" >>"$CALLOUTS"
}
expect_callout() {  # expect_callout TEXT WHAT
  wait_for callout_shows "$1" || { a11y dump >&2 || true; cat "$E2E_HOME/app.log" >&2; fail "$2: no callout with \"$1\""; }
}
# Waits until the ring has settled on a new target, then clicks its centre.
click_new_ring_target() {  # click_new_ring_target PREVIOUS_CENTRE
  wait_for moved_from "$1" || { cat "$E2E_HOME/app.log" >&2; fail "the ring did not move on from $1"; }
  sleep 0.4
  RING=$(ring_centre)
  xdotool mousemove $RING click 1
}

note "a first launch shows the guide"
guide=$(wait_window '^Take your first screenshot$') || { cat "$E2E_HOME/app.log" >&2; fail "the guide is not ready"; }
sleep 0.8
read -r GX GY GW GH <<<"$(geometry_of "$guide")"
# Where the practice card's rows are: the hours of each day and Sunday's name.
extents() { a11y find window='Take your first screenshot' role=label name="$1" | head -n 1 | cut -f5; }
read -r SAT_X SAT_Y SAT_W SAT_H <<<"$(extents '09:00 – 18:00')"
read -r SUN_X SUN_Y SUN_W SUN_H <<<"$(extents '10:00 – 16:00')"
read -r _ TITLE_Y _ <<<"$(extents 'Weekend library hours')"
read -r SUNDAY_X SUNDAY_Y _ <<<"$(extents 'Sunday')"
[ -n "$SAT_H" ] && [ -n "$SUN_H" ] && [ -n "$TITLE_Y" ] && [ -n "$SUNDAY_Y" ] || { a11y dump >&2 || true; fail "the practice card's rows are not in the accessibility tree"; }

note "the capture hot key takes the practice capture"
xdotool key super+shift+s
wait_for app_log_has "Practice started with selection spotlight" || { cat "$E2E_HOME/app.log" >&2; fail "the tour did not start"; }
expect_callout "Select the practice card" "the first step"
grep -qxF "1 / 3" "$CALLOUTS" || fail "the first badge is not 1 / 3: $(cat "$CALLOUTS")"

note "select the practice card"
# The card is 384 wide and centred in the guide, its title 13 below its top; the selection
# takes the whole card.
CARD_LEFT=$((GX + (GW - 384) / 2))
SEL_X1=$((CARD_LEFT - 6)) SEL_Y1=$((TITLE_Y - 19)) SEL_X2=$((CARD_LEFT + 390)) SEL_Y2=$((SUN_Y + SUN_H + 24))
CARD_RING=$(ring_centre)
select_region $SEL_X1 $SEL_Y1 $SEL_X2 $SEL_Y2 0.4

note "the arrow tool and an arrow"
expect_callout "Try the arrow tool" "after the selection"
click_new_ring_target "$CARD_RING"
ARROW_BUTTON=$RING
expect_callout "Draw an arrow" "after the arrow tool"
wait_for moved_from "$ARROW_BUTTON" || fail "the ring stayed on the arrow tool"
SELECTION_RING=$(ring_centre)
# An arrow pointing at Saturday's opening time from its left, its tip short of the digits.
select_region $((SAT_X - 60)) $((SAT_Y + SAT_H / 2 + 4)) $((SAT_X + 40)) $((SAT_Y + SAT_H / 2)) 0.4

note "the rectangle tool and a rectangle"
expect_callout "Choose the rectangle tool, then frame one row of opening hours." "after the arrow"
click_new_ring_target "$SELECTION_RING"
RECT_BUTTON=$RING
expect_callout "Drag inside the highlighted capture to frame one row of opening hours." "after the rectangle tool"
wait_for moved_from "$RECT_BUTTON" || fail "the ring stayed on the rectangle tool"
# A frame around Sunday's row (its name, and its hours on the line below), just outside its band.
select_region $((SUNDAY_X - 20)) $((SUNDAY_Y - 10)) $((SUN_X + SUN_W + 20)) $((SUN_Y + SUN_H + 10)) 0.4

note "text recognition, then straight on to the pin"
expect_callout "Extract text" "after the rectangle"
click_new_ring_target "$SELECTION_RING"
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS expect_callout "Next Step" "after recognition"
# The reading is the card's text as written: the arrow and the frame add no character to it.
READING=$(a11y text window="Extract Text" role=text) || { a11y dump >&2 || true; fail "no reading of the practice card"; }
[ "$(tr -d ' ' <<<"$READING" | sed 's/[–—]/-/g')" = $'Weekendlibraryhours\nSaturday\n09:00-18:00\nSunday\n10:00-16:00' ] \
  || fail "the marked practice card reads \"$READING\""
a11y press window='Spotlight Callout' role='push button' name='Next Step' || fail "the Next button cannot be pressed"
expect_callout "Pin to your desktop" "after recognition's Next"
grep -qxF "3 / 3" "$CALLOUTS" || fail "the pin step is not stage 3 / 3: $(cat "$CALLOUTS")"

note "the pin ends the tour"
click_new_ring_target "$SELECTION_RING"
pin=$(wait_window '^Pinned Screenshot$') || { cat "$E2E_HOME/app.log" >&2; fail "the tour made no pin"; }
wait_for gone '^Spotlight Ring$' || fail "the ring stayed after the tour"
wait_for shown '^Drag to move$' || { cat "$E2E_HOME/app.log" >&2; fail "no pin coach after the tour"; }

note "no callout named translation or the AI, and every badge counted three stages"
if grep -E "Translat|AI|/ 4" "$CALLOUTS"; then
  fail "a callout of a build without AI names translation or the AI, or counts four stages"
fi

note "the summary lists only what the build can do"
read -r PX PY PW PH <<<"$(geometry_of "$pin")"
select_region $((PX + PW / 2)) $((PY + PH / 2)) $((PX + PW / 2 + 80)) $((PY + PH / 2 + 60)) 0.4
wait_for shown '^Double-click to close$' || fail "the coach did not move on after the drag"
read -r PX PY PW PH <<<"$(geometry_of "$pin")"
xdotool mousemove $((PX + PW / 2)) $((PY + PH / 2)) click --repeat 2 --delay 80 1
wait_for shown '^Done$' || { cat "$E2E_HOME/app.log" >&2; fail "no tour summary"; }
summary_texts() { a11y find window='Done' role~='^(label|push button)$' | cut -f2 | grep -v '^$'; }
summary_lists() { summary_texts | grep -qxF "Save Screenshot"; }
wait_for summary_lists || { a11y dump >&2 || true; fail "the summary's rows are not in the accessibility tree"; }
SUMMARY=$(summary_texts)
for row in "Take Screenshot" "Pin to desktop" "Copy Image" "Save Screenshot"; do
  grep -qxF "$row" <<<"$SUMMARY" || fail "the summary has no row \"$row\": $SUMMARY"
done
if grep -E "AI|Explain|conversation" <<<"$SUMMARY"; then
  fail "the summary of a build without AI lists the AI"
fi

grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
