#!/usr/bin/env bash
# A first launch signed out: the tour's "Try translation" needs an account, so the sign-in
# window opens and the practice capture (with its tour) gives way to it. Once the window is
# closed the guide is back, and the capture hot key, Esc and the explain hot key all do what
# they do during onboarding: a new practice capture, its end, the guide again. The program runs
# from a temporary installation prefix (where it counts as installed), with a private keyring
# that holds no account, and scripted account and AI services that the test watches.
source "$E2E_LIB"
e2e_setup
STUB=${CHAT_STUB_SERVER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE

PREFIX=$E2E_HOME/prefix
mkdir -p "$PREFIX/bin" "$PREFIX/share/vantorel"
cp "$VANTOREL_BIN" "$PREFIX/bin/vantorel"
VANTOREL_BIN=$PREFIX/bin/vantorel

# ---- Helpers of this test --------------------------------------------------------------------
geometry_of() {  # x y w h of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible "$1")" ]; }
gone() { [ -z "$(visible "$1")" ]; }
show_log() { cat "$E2E_HOME/app.log" >&2; }
drag() {  # drag X1 Y1 X2 Y2 (the pauses only pace the input)
  xdotool mousemove "$1" "$2"; sleep 0.15
  xdotool mousedown 1; sleep 0.15
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )); sleep 0.15
  xdotool mousemove "$3" "$4"; sleep 0.15
  xdotool mouseup 1
}
ring_centre() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$(visible '^Spotlight Ring$')")"
  echo $((x + w / 2)) $((y + h / 2))
}
moved_from() { shown '^Spotlight Ring$' && [ "$(ring_centre)" != "$1" ]; }
ring_settled() {  # the ring keeps its place for a moment
  local before; before=$(ring_centre) || return 1
  sleep 0.3
  [ "$(ring_centre)" = "$before" ]
}
# Waits until the ring has moved on from PREVIOUS and settled, then clicks its centre.
click_new_ring_target() {  # click_new_ring_target PREVIOUS_CENTRE
  WAIT_SECONDS=30 wait_for moved_from "$1" || { show_log; fail "the ring did not move on from $1"; }
  wait_for ring_settled || fail "the ring did not settle"
  RING=$(ring_centre)
  xdotool mousemove $RING click 1
}
# The callout's Next button sits at its bottom right.
click_callout_next() {
  WAIT_SECONDS=60 wait_for shown '^Spotlight Callout$' || { show_log; fail "no callout"; }
  local x y w h
  read -r x y w h <<<"$(geometry_of "$(visible '^Spotlight Callout$')")"
  xdotool mousemove $((x + 256)) $((y + h - 31)) click 1
}
callout_settled() {
  local before; before=$(geometry_of "$(visible '^Spotlight Callout$')") || return 1
  sleep 0.3
  [ "$(geometry_of "$(visible '^Spotlight Callout$')")" = "$before" ]
}
practices() { grep -c "Practice started with selection spotlight" "$E2E_HOME/app.log" || true; }
practices_are() { [ "$(practices)" -ge "$1" ]; }
requests() { [ -f "$E2E_HOME/$1.jsonl" ] && wc -l <"$E2E_HOME/$1.jsonl" || echo 0; }
has_requests() { [ "$(requests "$1")" -ge "$2" ]; }

start_xvfb 1280x800
paint_root
start_trayer

note "a private session bus with an empty keyring: nobody is signed in"
start_dbus
start_keyring
keyring_ready() { printf probe | timeout 5 secret-tool store --label=probe service vantorel-e2e-probe account probe; }
wait_for keyring_ready || { cat "$E2E_HOME/keyring.log" >&2; fail "the keyring did not start"; }
secret-tool clear service vantorel-e2e-probe account probe

note "the account and AI service stubs"
cat >"$E2E_HOME/account.json" <<'JSON'
{"responses": [],
 "default": {"status": 200, "headers": {"Content-Type": "application/json"}, "body": "{\"available\":true}"}}
JSON
start_stub account "$E2E_HOME/account.json"
export VANTOREL_ACCOUNT_SERVICE_BASE_URL="http://127.0.0.1:$STUB_PORT"
cat >"$E2E_HOME/chat.json" <<'JSON'
{"responses": [], "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}}
JSON
start_stub chat "$E2E_HOME/chat.json"
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:$STUB_PORT/v1"

start_app

note "the guide, and the practice capture from the capture hot key"
WAIT_SECONDS=30 wait_for app_log_has "Welcome visible after" || { show_log; fail "no guide at the first launch"; }
guide=$(wait_window '^Take your first screenshot$') || { show_log; fail "the guide is not ready"; }
guide_settled() {
  local before; before=$(geometry_of "$guide"); sleep 0.3; [ "$(geometry_of "$guide")" = "$before" ]
}
wait_for guide_settled || fail "the guide did not settle"
read -r GX GY GW GH <<<"$(geometry_of "$guide")"
xdotool key super+shift+s
WAIT_SECONDS=20 wait_for practices_are 1 || { show_log; fail "the tour did not start"; }
wait_for shown '^Spotlight Ring$' || fail "no ring around the practice card"
wait_for ring_settled || fail "the ring did not settle"

note "select the card, draw an arrow and a rectangle, recognise the text"
# The card is 384 wide, centred in the guide, and ends 30 pixels above the guide's bottom.
CARD_LEFT=$((GX + (GW - 384) / 2)) CARD_BOTTOM=$((GY + GH - 30))
SEL_X1=$((CARD_LEFT + 4)) SEL_Y1=$((CARD_BOTTOM - 96)) SEL_X2=$((CARD_LEFT + 380)) SEL_Y2=$((CARD_BOTTOM - 4))
CARD_RING=$(ring_centre)
drag $SEL_X1 $SEL_Y1 $SEL_X2 $SEL_Y2
click_new_ring_target "$CARD_RING"
ARROW_BUTTON=$RING
wait_for moved_from "$ARROW_BUTTON" || fail "the ring stayed on the arrow tool"
wait_for ring_settled || fail "the ring did not settle"
SELECTION_RING=$(ring_centre)
drag $((SEL_X1 + 40)) $((SEL_Y1 + 30)) $((SEL_X1 + 160)) $((SEL_Y1 + 70))
click_new_ring_target "$SELECTION_RING"
RECT_BUTTON=$RING
wait_for moved_from "$RECT_BUTTON" || fail "the ring stayed on the rectangle tool"
wait_for ring_settled || fail "the ring did not settle"
drag $((SEL_X1 + 200)) $((SEL_Y1 + 40)) $((SEL_X1 + 330)) $((SEL_Y1 + 75))
click_new_ring_target "$SELECTION_RING"
OCR_BUTTON=$RING
# A click the toolbar did not take yet leaves the ring on the button: click it again.
ring_still_on() { shown '^Spotlight Ring$' && [ "$(ring_centre)" = "$1" ]; }
retake_click() {  # retake_click CENTRE: true once the ring has left CENTRE
  local tries=0
  while ring_still_on "$1"; do
    tries=$((tries + 1))
    [ $tries -gt 10 ] && return 1
    sleep 1
    ring_still_on "$1" && xdotool mousemove $1 click 1
  done
}
retake_click "$OCR_BUTTON" || fail "the recognition button did not take the click"
# Recognised (reading callout) or failed (retry callout): both offer "Try translation".
WAIT_SECONDS=120 wait_for shown '^Spotlight Callout$' || {
  show_log; xwininfo -root -tree | grep -E '"(Spotlight|Screenshot|Sign)' >&2; fail "no callout after recognition"; }
wait_for callout_settled || fail "the callout did not settle"
click_callout_next

note "\"Try translation\" signed out: the sign-in window takes over from the practice capture"
click_new_ring_target "$OCR_BUTTON"
WAIT_SECONDS=40 wait_for shown '^Sign In$' || { show_log; fail "no sign-in window"; }
wait_for gone '^Screenshot Selection$' || fail "the practice capture stayed over the sign-in window"
wait_for gone '^Spotlight Ring$' || fail "the tour's ring stayed over the sign-in window"
wait_for gone '^Spotlight Callout$' || fail "the tour's callout stayed over the sign-in window"
[ "$(requests chat)" = 0 ] || fail "a request went to the AI service without an account"

note "closing the sign-in window brings the guide back"
signin=$(visible '^Sign In$')
read -r sx sy sw sh <<<"$(geometry_of "$signin")"
xdotool mousemove $((sx + 30)) $((sy + sh / 2)) click 1
sleep 0.2
xdotool key ctrl+w
wait_for gone '^Sign In$' || fail "Ctrl+W left the sign-in window open"
wait_for shown '^Take your first screenshot$' || { show_log; fail "the guide did not come back"; }
gone '^Screenshot Selection$' || fail "a capture came back under the guide"

note "the capture hot key starts the practice again"
xdotool key super+shift+s
WAIT_SECONDS=20 wait_for practices_are 2 || { show_log; fail "the capture hot key did nothing after the sign-in window"; }
wait_for shown '^Screenshot Selection$' || fail "the new practice capture is not on screen"
wait_for shown '^Spotlight Ring$' || fail "the new tour shows no ring"

note "Esc ends that practice; the explain hot key then shows the guide"
xdotool key Escape
wait_for gone '^Screenshot Selection$' || { show_log; fail "Esc left the practice capture open"; }
wait_for gone '^Take your first screenshot$' || fail "Esc in the tour left the guide open"
xdotool key super+shift+a
wait_for shown '^Take your first screenshot$' || { show_log; fail "the explain hot key did nothing during onboarding"; }

grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { show_log; fail "sanitizer report"; }
note "passed"
