#!/usr/bin/env bash
# A stored conversation opened from the history browser as a reading card, then deleted in the
# browser: the card closes at once, the row leaves the history file, the quit writes neither
# back, and the next launch shows no card. Then the same with "Clear All…" for a card opened
# the same way, through a quit and a relaunch. The menus, rows, buttons and alerts are read and pressed through the
# accessibility tree; the history file is read with sqlite3.
source "$E2E_LIB"
e2e_setup
FILL=${HISTORY_FILL_TOOL:?the history_fill_tool program}
export LANGUAGE=en LC_ALL=C.UTF-8

folder="$XDG_DATA_HOME/Vantorel/Conversations"
DB="$folder/history.sqlite3"
mkdir -p "$folder"
id=$("$FILL" "$folder" 12 wombat 7) || fail "the history could not be written"

BROWSER="AI Conversations"
CARD="AI Conversation Card"

# ---- helpers of this test ----
sql() { sqlite3 -cmd ".timeout 2000" "$DB" "$1"; }
count_rows() { sql 'SELECT count(*) FROM conversations'; }
no_row() { [ "$(sql "SELECT count(*) FROM conversations WHERE id = '$1'")" = 0 ]; }
no_rows() { [ "$(count_rows)" = 0 ]; }
pin_states() { sql 'SELECT count(*) FROM conversation_pins' 2>/dev/null || echo 0; }
has_pin_state() { [ "$(pin_states)" != 0 ]; }
card_shown() { [ -n "$(visible_window "$CARD")" ]; }
card_gone() { ! card_shown; }
browser_shown() { [ -n "$(visible_window "$BROWSER")" ]; }
# rows: the names of the browser's rows, one a line.
rows() { a11y find window="$BROWSER" role="list item" | cut -f2; }

# open_browser: a second launch pops the status menu up at the pointer; "Recent Conversations",
# then "All Conversations…". Waits until the browser lists a row.
open_browser() {
  if ! browser_shown; then
    xdotool mousemove 200 200
    a11y menu --press '^Recent Conversations$' --press '^All Conversations' -- "$VANTOREL_BIN" >/dev/null \
      || { cat "$E2E_HOME/app.log" >&2; fail "All Conversations… could not be chosen"; }
  fi
  wait_for browser_shown || { cat "$E2E_HOME/app.log" >&2; fail "no history browser"; }
}

menus_closed() { [ "$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | wc -l)" -le 1 ]; }
# recent_menu_empty: pops the recent-conversations submenu up, reads it, closes it; true when it
# says there are no conversations (it may still be loading).
recent_menu_empty() {
  local items
  xdotool mousemove 200 200
  items=$(a11y menu --press '^Recent Conversations$' -- "$VANTOREL_BIN" 2>/dev/null | cut -f2)
  xdotool key Escape; sleep 0.1; xdotool key Escape
  wait_for menus_closed
  grep -q '^No conversations yet' <<<"$items"
}

# search TEXT: types TEXT into the browser's search field.
search() {
  click_object window="$BROWSER" role=text || fail "no search field"
  xdotool key ctrl+a
  xdotool type --delay 40 "$1"
}

# open_card QUERY FIRST: the browser finds QUERY; once its first row starts with FIRST, Return
# opens that conversation as a reading card.
open_card() {
  open_browser
  search "$1"
  first_is() { [ "$(rows | head -n 1 | cut -d, -f1)" = "$1" ]; }
  wait_for first_is "$2" || fail "the search for $1 did not list $2 first: $(rows | tr '\n' '|')"
  xdotool key Return
  wait_for card_shown || { cat "$E2E_HOME/app.log" >&2; fail "the conversation did not open as a card"; }
}

start_xvfb 1280x800
paint_root
start_trayer
start_a11y
start_app_launched

note "a conversation opened from the browser is deleted there: its card closes"
open_card wombat "Question 7"
wait_for has_pin_state || fail "the card's state was never stored"
open_browser
search wombat
found_only_7() { local r; r=$(rows); [ "$(grep -c . <<<"$r")" = 1 ] && grep -q '^Question 7,' <<<"$r"; }
wait_for found_only_7 || fail "the search did not list Question 7 alone: $(rows | tr '\n' '|')"
# The row's trash button sits at its right end, 28 points wide and 4 from the edge.
read -r RX RY RW RH <<<"$(a11y find window="$BROWSER" role="list item" name~='^Question 7,' | cut -f5)"
[ -n "$RH" ] || fail "no row for Question 7"
xdotool mousemove $((RX + RW - 18)) $((RY + RH / 2)); sleep 0.2
xdotool click 1
a11y wait role="push button" name=Delete >/dev/null || fail "no deletion alert"
a11y press role="push button" name=Delete || fail "the alert's Delete could not be pressed"
wait_for no_row "$id" || { cat "$E2E_HOME/app.log" >&2; fail "the conversation is still in the history file"; }
wait_for card_gone || fail "the card of the deleted conversation stayed open"
[ "$(count_rows)" = 11 ] || fail "other rows were deleted"

note "quitting writes neither the row nor the card back; the next launch shows no card"
stop_app
no_row "$id" || fail "the quit wrote the deleted conversation back"
[ "$(pin_states)" = 0 ] || fail "the quit stored a card of the deleted conversation"
start_app_launched
# Once the browser lists the history the relaunch has opened it and restored its cards.
open_browser
a11y wait window="$BROWSER" role="list item" >/dev/null || fail "the browser lists nothing after relaunch"
card_gone || fail "a card came back at the next launch"

note "\"Clear All…\" closes a card opened from the browser and deletes every row"
open_card "Question 3" "Question 3"
open_browser
a11y press window="$BROWSER" role="push button" name~='^Clear All' || fail "Clear All… could not be pressed"
a11y wait role="push button" name="Clear All" >/dev/null || fail "no Clear All alert"
a11y press role="push button" name="Clear All" || fail "the alert's Clear All could not be pressed"
wait_for no_rows || { cat "$E2E_HOME/app.log" >&2; fail "Clear All left rows in the history file"; }
wait_for card_gone || fail "the card stayed open after Clear All"
stop_app
[ "$(count_rows)" = 0 ] || fail "the quit wrote a conversation back after Clear All"
[ "$(pin_states)" = 0 ] || fail "the quit stored a card after Clear All"
start_app_launched
# With no conversations the status menu offers no browser; its recent list, read through the
# coordinator after the launch's restore, says the history is empty: the relaunch has had its
# chance to bring a card back by then.
wait_for recent_menu_empty || fail "the recent menu does not say the history is empty after relaunch"
card_gone || fail "a card came back at the next launch after Clear All"
[ "$(count_rows)" = 0 ] || fail "the relaunch brought a conversation back after Clear All"
stop_app
note "passed"
