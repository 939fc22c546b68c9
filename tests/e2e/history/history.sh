#!/usr/bin/env bash
# The conversation history of the real program, as a person meets it: 2,000 conversations are
# stored before launch; the status menu's "Recent Conversations" lists the newest eight; "All
# Conversations…" opens the browser, which finds one conversation by a word of its answer;
# its trash button and the alert's "Delete" take it out of the history file; another one found
# there opens as a reading card.
# With HISTORY_SCREENSHOTS set to a folder, a picture of the browser goes there.
source "$E2E_LIB"
e2e_setup
FILL=${HISTORY_FILL_TOOL:?the history_fill_tool program}
export LANGUAGE=en LC_ALL=C.UTF-8

folder="$XDG_DATA_HOME/Vantorel/Conversations"
mkdir -p "$folder"
id=$("$FILL" "$folder" 2000 wombat 1234) || fail "the history could not be written"
[ "$(sqlite3 "$folder/history.sqlite3" 'SELECT count(*) FROM conversations')" = 2000 ] || fail "not 2,000 rows"

start_xvfb 1280x800
paint_root
start_trayer
start_app
wait_for app_log_has "Startup" || true
sleep 2

# ocr_has FILE TEXT: the picture shows the text.
ocr_has() { tesseract "$1" - 2>/dev/null | grep -q -- "$2"; }

note "the recent menu lists the newest eight"
# A second launch pops the status menu up at the pointer.
xdotool mousemove 200 200
"$VANTOREL_BIN" >"$E2E_HOME/second.log" 2>&1 || fail "the second launch failed"
sleep 0.8
# Capture, explain, then the recent conversations; Right opens it on its first entry.
for _ in 1 2 3; do xdotool key Down; sleep 0.05; done
xdotool key Right
sleep 1
import -window root -crop 900x600+0+0 +repage "$E2E_HOME/menu.png"
tesseract "$E2E_HOME/menu.png" - 2>/dev/null >"$E2E_HOME/menu.txt" || true
for n in 2000 1999 1998 1997 1996 1995 1994 1993; do
  grep -q "Question $n" "$E2E_HOME/menu.txt" || { cat "$E2E_HOME/menu.txt" >&2; fail "the menu does not list Question $n"; }
done
grep -q "Question 1992" "$E2E_HOME/menu.txt" && fail "the menu lists a ninth conversation"
[ -n "${HISTORY_SCREENSHOTS:-}" ] && cp "$E2E_HOME/menu.png" "$HISTORY_SCREENSHOTS/recent-menu.png"
grep -q "All Conversation" "$E2E_HOME/menu.txt" || { cat "$E2E_HOME/menu.txt" >&2; fail "no All Conversations item"; }

note "the browser finds a conversation by a word of its answer"
for _ in 1 2 3 4 5 6 7 8; do xdotool key Down; sleep 0.05; done
xdotool key Return
browser=$(wait_window '^AI Conversations$') || { cat "$E2E_HOME/app.log" >&2; fail "no history browser"; }
sleep 1
xdotool type --delay 40 "wombat"
sleep 1.5
geometry=$(xdotool getwindowgeometry --shell "$browser")
eval "$geometry"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$E2E_HOME/browser.png"
ocr_has "$E2E_HOME/browser.png" "Question 1234" || { tesseract "$E2E_HOME/browser.png" - >&2 2>/dev/null; fail "the search did not find Question 1234"; }
ocr_has "$E2E_HOME/browser.png" "Question 1233" && fail "the search lists a conversation without the word"
if [ -n "${HISTORY_SCREENSHOTS:-}" ]; then
  cp "$E2E_HOME/browser.png" "$HISTORY_SCREENSHOTS/history-browser.png"
fi

note "deleting it takes it out of the history file"
# The one row's trash button sits at the right end of the first row.
xdotool mousemove --window "$browser" 318 84
sleep 0.2
xdotool click 1
sleep 1
# "Cancel" is the default; Tab moves to "Delete", Space presses it.
xdotool key Tab
sleep 0.1
xdotool key space
deleted() { [ "$(sqlite3 "$folder/history.sqlite3" "SELECT count(*) FROM conversations WHERE id = '$id'")" = 0 ]; }
wait_for deleted || { cat "$E2E_HOME/app.log" >&2; fail "the conversation is still in the history file"; }
[ "$(sqlite3 "$folder/history.sqlite3" 'SELECT count(*) FROM conversations')" = 1999 ] || fail "other rows were deleted"

note "a conversation found in the browser opens as a reading card"
xdotool search --onlyvisible --name '^AI Conversation Card$' >/dev/null 2>&1 && fail "a card is shown before opening"
# The search field runs along the top of the browser; Return opens the first row found.
xdotool mousemove --window "$browser" 160 22
sleep 0.2
xdotool click 1
xdotool key ctrl+a
xdotool type --delay 40 "Question 1233"
sleep 1.5
xdotool key Return
card=$(wait_window '^AI Conversation Card$') || { cat "$E2E_HOME/app.log" >&2; fail "the found conversation did not open as a card"; }
geometry=$(xdotool getwindowgeometry --shell "$card")
eval "$geometry"
# The card fills in once its conversation has loaded: read it until the question shows.
card_shows() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$E2E_HOME/card.png" && ocr_has "$E2E_HOME/card.png" "$1"
}
wait_for card_shows "1233" || { tesseract "$E2E_HOME/card.png" - >&2 2>/dev/null; fail "the card does not show Question 1233"; }
note "passed"
