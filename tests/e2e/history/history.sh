#!/usr/bin/env bash
# The conversation history of the real program, as a person meets it: 2,000 conversations are
# stored before launch; the status menu's "Recent Conversations" lists the newest eight; "All
# Conversations…" opens the browser, which finds one conversation by a word of its answer;
# its trash button and the alert's "Delete" take it out of the history file; another one found
# there opens as a reading card. The menus, rows, alert and card are read and pressed through the
# accessibility tree.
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
start_a11y
start_app_launched

BROWSER="AI Conversations"
# rows: the names of the browser's rows, one a line.
rows() { a11y find window="$BROWSER" role="list item" | cut -f2; }

note "the recent menu lists the newest eight"
# A second launch pops the status menu up at the pointer; its "Recent Conversations" item opens
# the submenu whose items are printed.
xdotool mousemove 200 200
a11y menu --press '^Recent Conversations$' -- "$VANTOREL_BIN" >"$E2E_HOME/menu.txt" \
  || { cat "$E2E_HOME/app.log" >&2; fail "the recent conversations submenu did not open"; }
expected=$(printf 'Question %s\n' 2000 1999 1998 1997 1996 1995 1994 1993; echo "All Conversations…")
[ "$(cut -f2 "$E2E_HOME/menu.txt" | grep .)" = "$expected" ] || { cat "$E2E_HOME/menu.txt" >&2; fail "the menu does not list the newest eight and All Conversations…"; }
xdotool key Escape; sleep 0.1; xdotool key Escape
# The tray icon's own window stays; the menus' windows go.
menus_closed() { [ "$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | wc -l)" -le 1 ]; }
wait_for menus_closed || fail "Esc left the status menu open"

note "the browser finds a conversation by a word of its answer"
a11y menu --press '^Recent Conversations$' --press '^All Conversations' -- "$VANTOREL_BIN" >/dev/null \
  || { cat "$E2E_HOME/app.log" >&2; fail "All Conversations… could not be chosen"; }
a11y wait window="$BROWSER" role="list item" name~='^Question 2000,' >/dev/null \
  || { cat "$E2E_HOME/app.log" >&2; fail "no history browser listing the newest conversation"; }
browser=$(wait_window "^$BROWSER\$") || fail "no history browser window"
click_object window="$BROWSER" role=text || fail "no search field"
xdotool type --delay 40 "wombat"
# Until the search has answered, the browser still lists the first page.
found_only_1234() { local r; r=$(rows); [ "$(grep -c . <<<"$r")" = 1 ] && grep -q '^Question 1234,' <<<"$r"; }
wait_for found_only_1234 || fail "the search did not list Question 1234 alone: $(rows | tr '\n' '|')"
if [ -n "${HISTORY_SCREENSHOTS:-}" ]; then
  eval "$(xdotool getwindowgeometry --shell "$browser")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$HISTORY_SCREENSHOTS/history-browser.png"
fi

note "deleting it takes it out of the history file"
# The row's trash button sits at its right end, 28 points wide and 4 from the edge.
read -r RX RY RW RH <<<"$(a11y find window="$BROWSER" role="list item" name~='^Question 1234,' | cut -f5)"
xdotool mousemove $((RX + RW - 18)) $((RY + RH / 2)); sleep 0.2
xdotool click 1
a11y wait role="push button" name=Delete >/dev/null || fail "no deletion alert"
a11y press role="push button" name=Delete || fail "the alert's Delete could not be pressed"
deleted() { [ "$(sqlite3 "$folder/history.sqlite3" "SELECT count(*) FROM conversations WHERE id = '$id'")" = 0 ]; }
wait_for deleted || { cat "$E2E_HOME/app.log" >&2; fail "the conversation is still in the history file"; }
[ "$(sqlite3 "$folder/history.sqlite3" 'SELECT count(*) FROM conversations')" = 1999 ] || fail "other rows were deleted"
wait_for eval '[ -z "$(rows)" ]' || fail "the browser still lists the deleted conversation: $(rows | tr '\n' '|')"

note "a conversation found in the browser opens as a reading card"
a11y find window="AI Conversation Card" >/dev/null && fail "a card is shown before opening"
click_object window="$BROWSER" role=text || fail "no search field"
xdotool key ctrl+a
xdotool type --delay 40 "Question 1233"
found_1233() { [ "$(rows | head -n 1 | cut -d, -f1)" = "Question 1233" ]; }
wait_for found_1233 || fail "the search did not list Question 1233 first: $(rows | tr '\n' '|')"
xdotool key Return
# The card fills in once its conversation has loaded: read it until the question shows.
a11y wait window="AI Conversation Card" text~='table 1233 show' >/dev/null \
  || { cat "$E2E_HOME/app.log" >&2; a11y dump >&2; fail "the card does not show the question of Question 1233"; }
note "passed"
