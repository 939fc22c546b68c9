#!/usr/bin/env bash
# A reading card through a quit and a new launch: a capture explained against the scripted
# Chat Completions stub, its long answer pinned to the desktop with Ctrl+T (the pin key in a
# conversation), the card moved and scrolled to the middle, the program ended with SIGTERM.
# The next launch shows the card at the same frame (within 2 px) and the same first visible
# line; a follow-up asked from the card reaches the stub and its answer streams into the card.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
STUB=${CHAT_STUB_SERVER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
TEXT="Library hours"
TOKEN="e2e-session-token"
FIRST_ANSWER=$(python3 -c 'print("\n\n".join("Paragraph %d of the answer explains the opening hours in words long enough to wrap." % i for i in range(40)))')
SECOND_ANSWER="The card answers the follow-up too."
QUESTION="And on Sunday?"

start_xvfb 1280x800
paint_root
start_trayer

signed_in_keyring "$HELPER" "$TOKEN"

note "the Chat Completions stub: the long answer, then the follow-up's answer"
python3 - "$E2E_HOME/script.json" "$FIRST_ANSWER" "$SECOND_ANSWER" <<'PY'
import json, sys
path, first, second = sys.argv[1:4]
def event(content, finish=None):
    choice = {"delta": {"content": content}}
    if finish:
        choice["finish_reason"] = finish
    return "data: " + json.dumps({"choices": [choice]}) + "\n\n"
def streamed(text, pieces, delay, last_delay=None):
    size = -(-len(text) // pieces)
    parts = [text[i:i + size] for i in range(0, len(text), size)]
    chunks = [{"data": event(part), "delayMs": delay} for part in parts[:-1]]
    chunks.append({"data": event(parts[-1], "stop"), "delayMs": delay if last_delay is None else last_delay})
    chunks.append({"data": "data: [DONE]\n\n", "delayMs": 50})
    return {"status": 200, "headers": {"Content-Type": "text/event-stream"}, "framing": "close", "chunks": chunks}
# The follow-up's last piece comes late, so that the card is seen with part of the answer.
json.dump({"responses": [streamed(first, 6, 100), streamed(second, 4, 300, 8000)],
           "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}},
          open(path, "w"))
PY
"$STUB" --script "$E2E_HOME/script.json" --log "$E2E_HOME/requests.jsonl" >"$E2E_HOME/stub.log" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -q '^listening ' "$E2E_HOME/stub.log" || fail "the stub did not start"
STUB_PORT=$(sed -n 's/^listening //p' "$E2E_HOME/stub.log")
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:$STUB_PORT/v1"

show_text 120 260 420 120 "$TEXT"
start_a11y

DB="$XDG_DATA_HOME/Vantorel/Conversations/history.sqlite3"
card_window() { xdotool search --onlyvisible --name '^AI Conversation Card$' 2>/dev/null | head -n 1; }
card_shown() { [ -n "$(card_window)" ]; }
# pin_row: the stored card state as "x y width height first_character line_offset".
pin_row() {
  python3 - "$DB" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT frame_x, frame_y, frame_width, frame_height, first_visible_character, first_visible_line_offset "
    "FROM conversation_pins").fetchall()
assert len(rows) == 1, rows
print(" ".join(str(round(v, 1)) if isinstance(v, float) else str(v) for v in rows[0]))
PY
}
quit_app() { stop_app; }

start_app_launched

note "explain: the hot key and a selection"
open_explain 640 600
select_region 110 250 550 390
wait_for panel_shown || { cat "$E2E_HOME/app.log" >&2; fail "no conversation panel"; }
stored_answer() {
  [ -f "$DB" ] || return 1
  python3 - "$DB" "$FIRST_ANSWER" <<'PY'
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT messages FROM conversations").fetchall()
assert len(rows) == 1
raw = rows[0][0]
messages = json.loads(bytes(raw).decode() if isinstance(raw, (bytes, memoryview)) else raw)
assert messages[-1]["text"] == sys.argv[2] and messages[-1]["status"] == "complete"
PY
}
wait_for stored_answer || { cat "$E2E_HOME/app.log" >&2; fail "the answer did not finish"; }

note "Ctrl+T pins the conversation as a reading card"
click_object window="AI Explain" role=text name=Question || fail "no composer in the panel"
sleep 0.3
xdotool key ctrl+t
wait_for card_shown || { cat "$E2E_HOME/app.log" >&2; fail "Ctrl+T opened no card"; }
panel_shown && fail "the panel stayed open beside the card"
CARD=$(card_window)

note "the card moved and scrolled to the middle"
xdotool windowmove "$CARD" 500 120; sleep 0.5
read -r CX CY CW CH <<<"$(stable_geometry "$CARD")"
xdotool mousemove $((CX + CW / 2)) $((CY + CH / 2)); sleep 0.2
for _ in $(seq 12); do xdotool click 5; sleep 0.05; done
read -r BX BY BW BH <<<"$(stable_geometry "$CARD")"
# The state is written a moment after the last change: wait until a scrolled state is stored
# and stays the same across two reads.
scrolled_state_stored() {
  local first second character
  first=$(pin_row 2>/dev/null) || return 1
  read -r _ _ _ _ character _ <<<"$first"
  [ "$character" -gt 0 ] || return 1
  sleep 0.5
  second=$(pin_row 2>/dev/null) || return 1
  [ "$first" = "$second" ]
}
wait_for scrolled_state_stored || fail "the card was not scrolled: $(pin_row 2>&1)"
ROW_BEFORE=$(pin_row) || fail "no stored card state"
import -window root -crop "$((BW - 40))x60+$((BX + 16))+$((BY + 30))" +repage "$E2E_HOME/line-before.png"

quit_app
[ "$(pin_row)" = "$ROW_BEFORE" ] || fail "quitting changed the stored state: $(pin_row) (was $ROW_BEFORE)"

note "the next launch shows the card at the same frame and line"
start_app
wait_for card_shown || { cat "$E2E_HOME/app.log" >&2; fail "the card did not come back"; }
CARD=$(card_window)
read -r AX AY AW AH <<<"$(stable_geometry "$CARD")"
close() { local d=$(( $1 - $2 )); [ "${d#-}" -le 2 ]; }
close "$AX" "$BX" && close "$AY" "$BY" && close "$AW" "$BW" && close "$AH" "$BH" \
  || fail "the card came back at $AX $AY $AW $AH, not $BX $BY $BW $BH"
# The card paints its text once its conversation has loaded: compare until the line matches.
same_first_line() {
  import -window root -crop "$((BW - 40))x60+$((AX + 16))+$((AY + 30))" +repage "$E2E_HOME/line-after.png" || return 1
  DIFFERENT=$(compare -metric AE -fuzz 10% "$E2E_HOME/line-before.png" "$E2E_HOME/line-after.png" null: 2>&1 || true)
  [ "${DIFFERENT%% *}" -lt 50 ] 2>/dev/null
}
wait_for same_first_line || fail "the first visible lines differ ($DIFFERENT pixels)"

note "a follow-up asked from the card streams into it"
a11y press window="AI Conversation Card" name="Continue the Conversation" || { a11y dump >&2; fail "no continue button on the card"; }
composer_shown() { a11y find window="AI Conversation Card" role=text name="Ask a Follow-up" >/dev/null; }
wait_for composer_shown || { a11y dump >&2; fail "continuing showed no composer on the card"; }
click_object window="AI Conversation Card" role=text name="Ask a Follow-up"
sleep 0.2
xdotool type --delay 40 "$QUESTION"; sleep 0.2
xdotool key Return
second_request() { [ "$(grep -c . "$E2E_HOME/requests.jsonl")" -ge 2 ]; }
wait_for second_request || { cat "$E2E_HOME/app.log" >&2; fail "the follow-up sent no request"; }
# The answer's first pieces are in the card while its last one is still on its way.
a11y wait window="AI Conversation Card" text~='The card answers the follow(?!-up too)' >/dev/null \
  || { a11y dump >&2; fail "the card showed no part of the follow-up's answer while it streamed"; }
answer_stored() {
  python3 - "$DB" "$SECOND_ANSWER" <<'PY'
import json, sqlite3, sys
raw = sqlite3.connect(sys.argv[1]).execute("SELECT messages FROM conversations").fetchone()[0]
messages = json.loads(bytes(raw).decode() if isinstance(raw, (bytes, memoryview)) else raw)
assert messages[-1]["text"] == sys.argv[2] and messages[-1]["status"] == "complete"
PY
}
wait_for answer_stored || { cat "$E2E_HOME/app.log" >&2; fail "the follow-up's answer did not finish"; }
[ "$(card_window)" = "$CARD" ] || fail "the card did not stay while the answer streamed"
quit_app
python3 - "$DB" "$QUESTION" "$SECOND_ANSWER" "$E2E_HOME/requests.jsonl" <<'PY' || fail "the follow-up did not end in the card's conversation"
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT messages FROM conversations").fetchall()
assert len(rows) == 1, len(rows)
raw = rows[0][0]
messages = json.loads(bytes(raw).decode() if isinstance(raw, (bytes, memoryview)) else raw)
assert [(m["role"], m["text"], m["status"]) for m in messages[-2:]] == [
    ("user", sys.argv[2], "complete"), ("assistant", sys.argv[3], "complete")], messages[-2:]
requests = [json.loads(line) for line in open(sys.argv[4]) if line.strip()]
assert len(requests) == 2, len(requests)
PY
pin_row >/dev/null || fail "the card's state was not kept at the second quit"
note "passed"
