#!/usr/bin/env bash
# The explain road of the real program: a window shows a line of text; the explain hot key
# (Super+Shift+A) and a selection over it send the capture to a scripted Chat Completions stub
# on 127.0.0.1 (the hosted service's sign-in token sits in a private GNOME Keyring), whose
# streamed answer, with a table and a formula, fills the conversation panel beside the
# capture. The panel's copy button gives the answer's Markdown back. A follow-up typed in the
# composer gets a second answer whose request carries the earlier turns. After SIGTERM the
# conversation is in history.sqlite3. With CONVERSATION_PANEL_SCREENSHOT set, a picture of
# the panel beside the capture goes there.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
STUB=${CHAT_STUB_SERVER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
TEXT="Library hours"
TOKEN="e2e-session-token"
FIRST_ANSWER=$'The sign lists the opening hours:\n\n| Day | Opens | Closes |\n|---|---|---|\n| Saturday | 9:00 | 17:00 |\n| Sunday | 10:00 | 14:00 |\n\nSaturday is open longer, by $\\Delta t = (17 - 9) - (14 - 10) = 4$ hours.'
SECOND_ANSWER="Because the library holds its reading hours on Saturday."
QUESTION="Why Saturday?"

start_xvfb 1280x800
paint_root
start_trayer

signed_in_keyring "$HELPER" "$TOKEN"

note "the Chat Completions stub: the first answer in pieces, then the follow-up's answer"
python3 - "$E2E_HOME/script.json" "$FIRST_ANSWER" "$SECOND_ANSWER" <<'PY'
import json, sys
path, first, second = sys.argv[1:4]
def event(content, finish=None):
    choice = {"delta": {"content": content}}
    if finish:
        choice["finish_reason"] = finish
    return "data: " + json.dumps({"choices": [choice]}) + "\n\n"
def streamed(text, pieces):
    size = -(-len(text) // pieces)
    parts = [text[i:i + size] for i in range(0, len(text), size)]
    chunks = [{"data": event(part), "delayMs": 150} for part in parts[:-1]]
    chunks.append({"data": event(parts[-1], "stop"), "delayMs": 150})
    chunks.append({"data": "data: [DONE]\n\n", "delayMs": 50})
    return {"status": 200, "headers": {"Content-Type": "text/event-stream"}, "framing": "close", "chunks": chunks}
json.dump({"responses": [streamed(first, 8), streamed(second, 3)],
           "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}},
          open(path, "w"))
PY
start_stub requests "$E2E_HOME/script.json"
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:$STUB_PORT/v1"

show_text 120 260 420 120 "$TEXT"

start_a11y
start_app_launched

PANEL="AI Explain"
# panel_text: the conversation as the panel's text view shows it (a formula is one object
# character).
panel_text() { a11y text window="$PANEL" role=text name="AI conversation"; }
panel_ends_with() { [[ "$(panel_text 2>/dev/null)" == *"$1" ]]; }
# copied: the clipboard after the panel's copy button, compared with $1.
copied() { [ "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
copy_answer_gives() {
  printf 'nothing' | xclip -selection clipboard
  click_object window="$PANEL" role="push button" name="Copy Answer" || fail "no copy button"
  wait_for copied "$1" || fail "the panel's copy gave \"$(timeout 5 xclip -selection clipboard -o 2>&1)\""
}

note "explain: the hot key and a selection"
open_explain 640 600
select_region 110 250 550 390

wait_for panel_shown || { cat "$E2E_HOME/app.log" >&2; fail "no conversation panel"; }
wait_for test -s "$E2E_HOME/requests.jsonl" || { cat "$E2E_HOME/app.log" >&2; fail "no request reached the stub"; }

note "the streamed answer; copy gives its Markdown back"
wait_for panel_ends_with "hours." || { cat "$E2E_HOME/app.log" >&2; fail "the answer did not stream in whole: \"$(panel_text 2>&1)\""; }
panel_text | grep -q "Saturday | 9:00 | 17:00" && fail "the table shows as Markdown source"
copy_answer_gives "$FIRST_ANSWER"

if [ -n "${CONVERSATION_PANEL_SCREENSHOT:-}" ]; then
  xdotool mousemove 1200 760
  sleep 1.6  # the copy button's check mark fades
  import -window root -crop 1000x620+60+90 +repage "$CONVERSATION_PANEL_SCREENSHOT"
fi

note "a follow-up typed in the composer"
click_object window="$PANEL" role=text name=Question || fail "no composer"
sleep 0.2
xdotool type --delay 40 "$QUESTION"; sleep 0.2
xdotool key Return
second_request() { [ "$(grep -c . "$E2E_HOME/requests.jsonl")" -ge 2 ]; }
wait_for second_request || { cat "$E2E_HOME/app.log" >&2; fail "the follow-up sent no request"; }
wait_for panel_ends_with "$SECOND_ANSWER" || fail "the follow-up's answer did not show: \"$(panel_text 2>&1)\""
copy_answer_gives "$SECOND_ANSWER"

python3 - "$E2E_HOME/requests.jsonl" "$TOKEN" "$FIRST_ANSWER" "$QUESTION" <<'PY' || fail "the requests were not the expected ones"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
assert len(requests) == 2, len(requests)
for request in requests:
    assert request["target"] == "/v1/chat/completions", request["target"]
    headers = {name.lower(): value for name, value in request["headers"].items()}
    assert headers.get("authorization") == "Bearer " + sys.argv[2], headers
def text_of(message):
    content = message["content"]
    if isinstance(content, str):
        return content
    return "".join(part.get("text", "") for part in content if part.get("type") == "text")
first = json.loads(requests[0]["body"])["messages"]
assert not any(m["role"] == "assistant" for m in first), first
second = json.loads(requests[1]["body"])["messages"]
assistants = [text_of(m) for m in second if m["role"] == "assistant"]
assert assistants == [sys.argv[3]], assistants
assert sys.argv[4] in text_of(second[-1]), second[-1]
PY

note "quitting keeps the conversation"
stop_app
DB="$XDG_DATA_HOME/Vantorel/Conversations/history.sqlite3"
[ -f "$DB" ] || fail "no history.sqlite3"
python3 - "$DB" "$FIRST_ANSWER" "$QUESTION" "$SECOND_ANSWER" <<'PY' || fail "the history does not hold the conversation"
import json, sqlite3, sys
# The screenshot is kept in its own table (a row an earlier build wrote holds it in image_png).
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT messages, image_png IS NOT NULL OR EXISTS (SELECT 1 FROM conversation_images "
    "WHERE conversation_id = conversations.id) FROM conversations").fetchall()
assert len(rows) == 1, len(rows)
messages = json.loads(bytes(rows[0][0]).decode() if isinstance(rows[0][0], (bytes, memoryview)) else rows[0][0])
assert [(m["role"], m["text"], m["status"]) for m in messages] == [
    ("assistant", sys.argv[2], "complete"), ("user", sys.argv[3], "complete"), ("assistant", sys.argv[4], "complete")
], messages
assert rows[0][1] == 1
PY
note "passed"
