#!/usr/bin/env bash
# A stored conversation opened from the history browser as a reading card, then deleted in the
# browser: the card closes at once, the row leaves the history file, the quit writes neither
# back, and the next launch shows no card. Then the same with "Clear All…" for a card opened
# the same way. Everything is read from the X windows (xdotool) and the history file (sqlite3).
source "$E2E_LIB"
e2e_setup
FILL=${HISTORY_FILL_TOOL:?the history_fill_tool program}
export LANGUAGE=en LC_ALL=C.UTF-8

folder="$XDG_DATA_HOME/Vantorel/Conversations"
DB="$folder/history.sqlite3"
mkdir -p "$folder"
id=$("$FILL" "$folder" 12 wombat 7) || fail "the history could not be written"

# ---- helpers of this test ----
sql() { sqlite3 -cmd ".timeout 2000" "$DB" "$1"; }
rows() { sql 'SELECT count(*) FROM conversations'; }
has_row() { [ "$(sql "SELECT count(*) FROM conversations WHERE id = '$1'")" = 1 ]; }
no_row() { [ "$(sql "SELECT count(*) FROM conversations WHERE id = '$1'")" = 0 ]; }
no_rows() { [ "$(rows)" = 0 ]; }
card_window() { visible_window "AI Conversation Card"; }
card_shown() { [ -n "$(card_window)" ]; }
card_gone() { ! card_shown; }
browser_window() { visible_window "AI Conversations"; }
browser_shown() { [ -n "$(browser_window)" ]; }
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
pin_states() { sql 'SELECT count(*) FROM conversation_pins' 2>/dev/null || echo 0; }
has_pin_state() { [ "$(pin_states)" != 0 ]; }

# open_browser: the status menu (a second launch pops it up at the pointer), "Recent
# Conversations", then "All Conversations…" at its end.
open_browser() {
  browser_shown && return 0
  xdotool mousemove 200 200
  "$VANTOREL_BIN" >>"$E2E_HOME/second.log" 2>&1 || fail "the second launch failed"
  sleep 0.8
  for _ in 1 2 3; do xdotool key Down; sleep 0.05; done
  xdotool key Right
  sleep 0.8
  # Past the newest eight and the separator to "All Conversations…".
  for _ in 1 2 3 4 5 6 7 8; do xdotool key Down; sleep 0.05; done
  xdotool key Return
  wait_for browser_shown || { cat "$E2E_HOME/app.log" >&2; fail "no history browser"; }
}

# search TEXT: types into the browser's search field (focused when it opens).
search() {
  local browser; browser=$(browser_window)
  xdotool windowactivate --sync "$browser" 2>/dev/null || true
  xdotool mousemove --window "$browser" 160 22 click 1
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
}

# confirm_alert: "Cancel" is the default button; Tab moves to the destructive one, Space presses it.
confirm_alert() {
  sleep 0.5
  xdotool key Tab
  sleep 0.1
  xdotool key space
}

# open_card QUERY: the first conversation the browser finds for QUERY opens as a reading card.
open_card() {
  open_browser
  search "$1"
  sleep 1.5
  xdotool key Return
  wait_for card_shown || { cat "$E2E_HOME/app.log" >&2; fail "the conversation did not open as a card"; }
}

# quit_and_relaunch: SIGTERM (the program saves its cards and drafts on the way out), then a
# new launch that has opened its history.
quit_and_relaunch() {
  kill -TERM "$APP_PID"
  wait_for app_ended || fail "the program did not end"
  start_app
  wait_for app_log_has "Startup" || true
}

start_xvfb 1280x800
paint_root
start_trayer
start_app
wait_for app_log_has "Startup" || true

note "a conversation opened from the browser is deleted there: its card closes"
open_card wombat
has_row "$id" || fail "the opened conversation is not stored"
wait_for has_pin_state || fail "the card's state was never stored"
open_browser
search wombat
sleep 1.5
# The one row's trash button sits at the right end of the first row.
xdotool mousemove --window "$(browser_window)" 318 84 click 1
confirm_alert
wait_for no_row "$id" || { cat "$E2E_HOME/app.log" >&2; fail "the conversation is still in the history file"; }
wait_for card_gone || fail "the card of the deleted conversation stayed open"
[ "$(rows)" = 11 ] || fail "other rows were deleted"

note "quitting writes neither the row nor the card back; the next launch shows no card"
quit_and_relaunch
no_row "$id" || fail "the quit wrote the deleted conversation back"
[ "$(pin_states)" = 0 ] || fail "the quit stored a card of the deleted conversation"
# The relaunch has read its (empty) card states once the history lists answer.
open_browser
card_gone || fail "a card came back at the next launch"

note "\"Clear All…\" closes a card opened from the browser and deletes every row"
open_card "Question 3"
open_browser
# "Clear All…" sits in the row of controls under the list, left of the two paging buttons
# (the browser is 360 × 452).
xdotool mousemove --window "$(browser_window)" 242 395 click 1
confirm_alert
wait_for no_rows || { cat "$E2E_HOME/app.log" >&2; fail "Clear All left rows in the history file"; }
wait_for card_gone || fail "the card stayed open after Clear All"
quit_and_relaunch
[ "$(rows)" = 0 ] || fail "the quit wrote a conversation back after Clear All"
[ "$(pin_states)" = 0 ] || fail "the quit stored a card after Clear All"
note "passed"
