#!/usr/bin/env bash
# Signing in through the real program. A capture's translation without an account fails with
# the sign-in text and opens the sign-in window (the capture steps aside). There the address,
# the security verification (the service asks for it the first time: its page, served by the
# stub, posts a token from the verification window, which a helper process of the program shows
# and which goes with it) and the code from the scripted account service sign the user in: the session token lands in
# a private GNOME Keyring as the hosted service's key. "Sign out" tells the service and removes
# it; signing in again stores the new token, and once the window is closed the capture's
# translation reaches the Chat Completions stub with that token as its bearer. With
# SIGN_IN_SCREENSHOT set, a picture of the window after the code was sent goes there.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
STUB=${CHAT_STUB_SERVER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
# The verification helper's web engine runs without its sandbox here (root has none).
export QTWEBENGINE_DISABLE_SANDBOX=1
TEXT="Vantorel reads text"
EMAIL="person@example.com"
FIRST_TOKEN="vst_first-session-token-000001"
SECOND_TOKEN="vst_second-session-token-00002"
SERVICE="dev.dorvik.larkvisepro.models"
ACCOUNT="krfvpt.xhjfeej.frfcjqx-xvufunt.n6"

start_xvfb 1280x800
paint_root
start_trayer

note "a private session bus with an empty, unlocked keyring"
start_dbus
start_keyring
stored_token() { timeout 5 secret-tool lookup service "$SERVICE" account "$ACCOUNT" 2>/dev/null; }
# The keyring answers once a probe item can be stored (and removed again).
keyring_ready() { printf probe | timeout 5 secret-tool store --label=probe service vantorel-e2e-probe account probe; }
wait_for keyring_ready || { cat "$E2E_HOME/keyring.log" >&2; fail "the keyring did not start"; }
secret-tool clear service vantorel-e2e-probe account probe
mkdir -p "$XDG_CONFIG_HOME/Vantorel"
# Translations go into German, so the text's language does not have to decide it.
echo '{"language.translation": {"t": "string", "v": "de"}}' >"$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json"

requests() { [ -f "$E2E_HOME/$1.jsonl" ] && wc -l <"$E2E_HOME/$1.jsonl" || echo 0; }
has_requests() { [ "$(requests "$1")" -ge "$2" ]; }

note "the account service stub"
json_reply() { printf '{"status": 200, "headers": {"Content-Type": "application/json"}, "body": %s}' "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1")"; }
CONFIG=$(json_reply '{"available":true}')
CONFIG_VERIFYING=$(json_reply '{"available":true,"loginChallenge":{"required":true}}')
CHALLENGE=$(json_reply '{"challengeID":"challenge-1","expiresIn":600}')
# The verification page: says it is ready, then posts its token a moment later.
PAGE=$(printf '{"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8"}, "body": %s}' "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' \
  "<!doctype html><html><body><p>verify</p><script>
window.webkit.messageHandlers.loginChallenge.postMessage({status: 'ready'});
setTimeout(function () { window.webkit.messageHandlers.loginChallenge.postMessage({token: 'turnstile-e2e-token'}); }, 1500);
</script></body></html>")")
cat >"$E2E_HOME/account.json" <<JSON
{"responses": [$CONFIG_VERIFYING, $PAGE, $CHALLENGE,
  $(json_reply "{\"accessToken\":\"$FIRST_TOKEN\",\"account\":{\"id\":\"account-1\"}}"), $CONFIG,
  $(json_reply '{}'), $CHALLENGE,
  $(json_reply "{\"accessToken\":\"$SECOND_TOKEN\",\"account\":{\"id\":\"account-1\"}}"), $CONFIG],
 "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}}
JSON
start_stub account "$E2E_HOME/account.json"
export VANTOREL_ACCOUNT_SERVICE_BASE_URL="http://127.0.0.1:$STUB_PORT"

note "the Chat Completions stub"
cat >"$E2E_HOME/chat.json" <<'JSON'
{"responses": [{"status": 200, "headers": {"Content-Type": "text/event-stream"}, "framing": "close",
  "chunks": ["data: {\"choices\":[{\"delta\":{\"content\":\"Vantorel liest Text\"},\"finish_reason\":\"stop\"}]}\n\n",
             {"data": "data: [DONE]\n\n", "delayMs": 50}]}],
 "default": {"status": 500, "headers": {"Content-Type": "application/json"}, "body": "{}"}}
JSON
start_stub chat "$E2E_HOME/chat.json"
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:$STUB_PORT/v1"

# The text: 640 × 140 pixels at (240, 200) of the root window.
show_text 240 200 640 140 "$TEXT"

start_app_launched

show_log() { cat "$E2E_HOME/app.log" >&2; cat "$E2E_HOME"/account.jsonl >&2 2>/dev/null || true; }

xdotool mousemove 640 400
xdotool key super+shift+s
wait_for overlay_shown || { show_log; fail "the capture hot key opened no capture"; }
sleep 0.3
select_region 230 190 890 350

toolbar=$(wait_window '^Screenshot Toolbar$') || fail "no capture toolbar"
read -r TX TY _ _ <<<"$(window_geometry "$toolbar")"
# The toolbar's translate button (see capture-ocr.sh for the row's measures).
TRANSLATE_X=$((TX + 7 + 5 * 32 + 12 + 2 * 32 + 12 + 3 * 32 + 12 + 15 + 32))
BUTTON_Y=$((TY + 18))

note "a translation without an account opens the sign-in window"
xdotool mousemove "$TRANSLATE_X" "$BUTTON_Y"; sleep 0.2
xdotool click 1
wait_for shown "Sign In" || { show_log; fail "no sign-in window"; }
overlay_shown && fail "the capture stayed on screen over the sign-in window"
[ "$(requests chat)" = 0 ] || fail "a request went to the AI service without a token"
# The window loads the service configuration first; the address field takes typing after.
wait_for has_requests account 1 || { show_log; fail "the sign-in state was not loaded"; }
sleep 0.5
signin=$(visible_window "Sign In")

helper_running() { pgrep -P "$APP_PID" -f vantorel-verification-helper >/dev/null; }
helper_gone() { ! helper_running; }

# sign_in TOKEN FIRST_REQUEST: address, then the code; the token must land in the keyring.
sign_in() {
  local token=$1 first=$2
  local sx sy
  read -r sx sy _ _ <<<"$(window_geometry "$signin")"
  # The address field, below the heading (no window manager gives the window the keyboard).
  xdotool mousemove $((sx + 100)) $((sy + 71)); sleep 0.1
  xdotool click 1; sleep 0.2
  xdotool key ctrl+a; xdotool type --delay 20 "$EMAIL"; xdotool key Return
  wait_for has_requests account "$first" || { show_log; fail "no code request"; }
  sleep 0.8
  if [ -n "${SIGN_IN_SCREENSHOT:-}" ] && [ "$first" = 3 ]; then
    read -r sx sy sw sh <<<"$(window_geometry "$signin")"
    import -window root -crop "${sw}x${sh}+${sx}+${sy}" +repage "$SIGN_IN_SCREENSHOT"
  fi
  xdotool type --delay 20 "123456"; xdotool key Return
  wait_for has_requests account $((first + 2)) || { show_log; fail "no verification"; }
  token_stored() { [ "$(stored_token)" = "$token" ]; }
  wait_for token_stored || { show_log; fail "the keyring holds \"$(stored_token)\", not the session token"; }
}

note "sign in with the address, the security verification and the code"
# The verification window's helper starts with the window; the page's token ends both.
(wait_for helper_running || touch "$E2E_HOME/no-helper") &
watcher=$!
# The web engine's first page takes its time on a busy machine.
sign_in "$FIRST_TOKEN" 3
wait "$watcher"
[ -e "$E2E_HOME/no-helper" ] && fail "no verification helper was started"
wait_for helper_gone || fail "the verification helper outlived its window"
python3 - "$E2E_HOME/account.jsonl" "$EMAIL" <<'PY' || fail "the sign-in requests were not the expected ones"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
assert [r["target"] for r in requests[:5]] == ["/v1/membership/config",
    "/v1/membership/login/challenge?language=en", "/v1/membership/login/request",
    "/v1/membership/login/verify", "/v1/membership/config"], [r["target"] for r in requests]
assert json.loads(requests[2]["body"]) == {"email": sys.argv[2], "language": "en",
    "turnstileToken": "turnstile-e2e-token"}, requests[2]["body"]
assert json.loads(requests[3]["body"]) == {"challengeID": "challenge-1", "code": "123456"}, requests[3]["body"]
PY

note "sign out: the service is told and the token leaves the keyring"
sleep 0.5
# Signed in, the window is one row: the state and "Sign Out" at its right end.
read -r sx sy sw sh <<<"$(window_geometry "$signin")"
xdotool mousemove $((sx + sw - 60)) $((sy + sh / 2)); sleep 0.1
xdotool click 1
wait_for has_requests account 6 || { show_log; fail "sign-out did not reach the service"; }
no_token() { [ -z "$(stored_token)" ]; }
wait_for no_token || fail "the token stayed in the keyring after signing out"
python3 - "$E2E_HOME/account.jsonl" "$FIRST_TOKEN" <<'PY' || fail "the sign-out request was not the expected one"
import json, sys
request = [json.loads(line) for line in open(sys.argv[1]) if line.strip()][5]
assert request["target"] == "/v1/membership/logout", request["target"]
headers = {name.lower(): value for name, value in request["headers"].items()}
assert headers.get("authorization") == "Bearer " + sys.argv[2], headers
PY

note "sign in again, close the window and translate"
sleep 0.5
sign_in "$SECOND_TOKEN" 7
signin=$(visible_window "Sign In")
read -r sx sy sw sh <<<"$(window_geometry "$signin")"
xdotool mousemove $((sx + 30)) $((sy + sh / 2)); sleep 0.1
xdotool click 1; sleep 0.2
xdotool key ctrl+w
wait_for gone "Sign In" || fail "Ctrl+W left the sign-in window open"
wait_for overlay_shown || { show_log; fail "the capture did not come back"; }
sleep 0.5
xdotool mousemove "$TRANSLATE_X" "$BUTTON_Y"; sleep 0.2
xdotool click 1
wait_for has_requests chat 1 || { show_log; fail "no request reached the AI service"; }
python3 - "$E2E_HOME/chat.jsonl" "$SECOND_TOKEN" "$TEXT" <<'PY' || fail "the translation request was not the expected one"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
assert len(requests) == 1, requests
request = requests[0]
assert request["target"] == "/v1/chat/completions", request["target"]
headers = {name.lower(): value for name, value in request["headers"].items()}
assert headers.get("authorization") == "Bearer " + sys.argv[2], headers
assert sys.argv[3] in request["body"], request["body"][:500]
PY

xdotool key Escape; sleep 0.5
xdotool key Escape
wait_for overlay_gone || fail "Esc left the capture open"
kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
grep -q "$FIRST_TOKEN\|$SECOND_TOKEN" "$E2E_HOME/app.log" && fail "a session token was written to the log"
note "passed"
