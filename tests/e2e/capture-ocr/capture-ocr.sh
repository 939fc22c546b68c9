#!/usr/bin/env bash
# OCR and translation inside a capture of the real program: a window shows a line of large
# black-on-white text; the capture hot key, a selection over it and the toolbar's OCR button
# show the recognised text in the result panel, whose copy button puts it on the clipboard;
# the panel has the keyboard, so Ctrl+A, Ctrl+C copy its text too. Then the translate button
# sends it to a scripted Chat Completions stub on 127.0.0.1 (the hosted service's sign-in
# token sits in a private GNOME Keyring) and the streamed answer fills the panel. Esc closes
# the panel, a second Esc the capture. With CAPTURE_OCR_SCREENSHOT set, a picture of the OCR
# result goes there.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
STUB=${CHAT_STUB_SERVER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
TEXT="Vantorel reads text"
TOKEN="e2e-session-token"

start_xvfb 1280x800
paint_root
start_trayer

signed_in_keyring "$HELPER" "$TOKEN"
# Translations go into German, so the text's language does not have to decide it.
python3 - "$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json" <<'PY'
import json, sys
path = sys.argv[1]
defaults = json.load(open(path))
defaults["language.translation"] = {"t": "string", "v": "de"}
json.dump(defaults, open(path, "w"))
PY

note "the Chat Completions stub"
cat >"$E2E_HOME/script.json" <<'JSON'
{"responses": [{"status": 200, "headers": {"Content-Type": "text/event-stream"}, "framing": "close",
  "chunks": ["data: {\"choices\":[{\"delta\":{\"content\":\"Vantorel \"}}]}\n\n",
             {"data": "data: {\"choices\":[{\"delta\":{\"content\":\"liest \"}}]}\n\n", "delayMs": 300},
             {"data": "data: {\"choices\":[{\"delta\":{\"content\":\"Text\"},\"finish_reason\":\"stop\"}]}\n\n", "delayMs": 300},
             {"data": "data: [DONE]\n\n", "delayMs": 50}]}],
 "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}}
JSON
start_stub requests "$E2E_HOME/script.json"
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:$STUB_PORT/v1"

# The text: 640 × 140 pixels at (240, 200) of the root window.
show_text 240 200 640 140 "$TEXT"

start_a11y
start_app_launched

open_capture 640 400
# A selection a little larger than the text window.
select_region 230 190 890 350

wait_for shown "Screenshot Toolbar" || fail "no capture toolbar"
# panel_text TITLE: the text the result panel titled TITLE shows.
panel_text() { a11y text window="$1" role=text; }
panel_shows() { [ "$(panel_text "$1" 2>/dev/null)" = "$2" ]; }

note "OCR"
a11y press window="Screenshot Toolbar" name~='^Extract Text' || fail "no OCR button on the toolbar"
wait_for shown "Extract Text" || { cat "$E2E_HOME/app.log" >&2; fail "no OCR result panel"; }
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for panel_shows "Extract Text" "$TEXT" || { a11y dump >&2; fail "the panel did not show \"$TEXT\" but \"$(panel_text "Extract Text" 2>&1)\""; }
# The text was read by the program's text recognition helper, which stays for the capture; the
# program itself maps no Tesseract.
pgrep -P "$APP_PID" -f vantorel-ocr-helper >/dev/null || fail "no text recognition helper runs beside the program"
! grep -q libtesseract "/proc/$APP_PID/maps" || fail "the program maps Tesseract itself"
note "the panel's copy button copies the text"
printf 'something else' | xclip -selection clipboard
clipboard_is() { [ "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
a11y press window="Extract Text" role="push button" name~='^Copy' || { a11y dump >&2; fail "no copy button on the panel"; }
wait_for clipboard_is "$TEXT" || fail "the copy button did not copy the text"

if [ -n "${CAPTURE_OCR_SCREENSHOT:-}" ]; then
  xdotool mousemove 1100 700
  sleep 1.3  # the copy button's check mark fades
  import -window root -crop 780x420+170+120 +repage "$CAPTURE_OCR_SCREENSHOT"
fi

note "the panel has the keyboard: Ctrl+A and Ctrl+C copy its text, and the capture stays"
printf 'something else' | xclip -selection clipboard
xdotool key ctrl+a; sleep 0.2
xdotool key ctrl+c
wait_for clipboard_is "$TEXT" || fail "Ctrl+C in the panel did not copy its text"
overlay_shown || fail "Ctrl+C in the panel ended the capture"

note "translate"
a11y press window="Screenshot Toolbar" name~='^Translate' || fail "no translate button on the toolbar"
wait_for shown "Translate" || { cat "$E2E_HOME/app.log" >&2; fail "no translation panel"; }
# The stub streams its answer within a second of the request.
wait_for test -s "$E2E_HOME/requests.jsonl" || { cat "$E2E_HOME/app.log" >&2; fail "no request reached the stub"; }
wait_for panel_shows "Translate" "Vantorel liest Text" || {
  cat "$E2E_HOME/app.log" >&2; cat "$E2E_HOME/requests.jsonl" >&2
  fail "the panel did not show the translation but \"$(panel_text "Translate" 2>&1)\""
}

python3 - "$E2E_HOME/requests.jsonl" "$TOKEN" "$TEXT" <<'PY' || fail "the request was not the expected one"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
assert len(requests) == 1, requests
request = requests[0]
assert request["target"] == "/v1/chat/completions", request["target"]
headers = {name.lower(): value for name, value in request["headers"].items()}
assert headers.get("authorization") == "Bearer " + sys.argv[2], headers
assert sys.argv[3] in request["body"], request["body"][:500]
body = json.loads(request["body"])
assert body.get("target_language") == "de", {k: v for k, v in body.items() if k != "messages"}
PY

note "Esc closes the panel, a second Esc the capture"
xdotool key Escape
wait_for gone "Translate" || fail "Esc left the panel open"
overlay_shown || fail "the first Esc ended the capture"
xdotool key Escape
wait_for overlay_gone || fail "the second Esc left the capture open"

kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
