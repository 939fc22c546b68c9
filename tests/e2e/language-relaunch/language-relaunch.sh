#!/usr/bin/env bash
# "重新打开并应用" as a user meets it: the installed program (the package unpacked with dpkg -x
# into a temporary root) runs in English; in its settings window "界面语言" is set to Deutsch,
# and the offer that follows, in German, is accepted with its default button "Neu öffnen und
# übernehmen". The program starts its replacement and
# quits; the replacement runs in German, so its settings window is titled "Einstellungen".
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"

# ---- helpers of this test ----
# click_in WINDOW X Y: a click at (X, Y) inside WINDOW.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3"; sleep 0.1; xdotool click 1; sleep 0.2
}
# open_settings: a further launch pops the running program's status menu up at the pointer;
# its fourth entry (capture, explain, recent conversations, settings) opens the settings window.
open_settings() {
  xdotool mousemove 640 400
  timeout 60 "$VANTOREL_BIN" >>"$E2E_HOME/launches.log" 2>&1 || fail "a further launch failed"
  sleep 0.8
  for _ in 1 2 3 4; do xdotool key Down; sleep 0.05; done
  xdotool key Return
}
stored_interface_language() {
  python3 - "$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json" <<'PY'
import json, sys
for key, tagged in json.load(open(sys.argv[1])).items():
    if "interface" in key.lower() and "language" in key.lower():
        print(tagged.get("v"))
PY
}
# exited PID: the child process PID has ended (a zombie until it is waited for).
exited() {
  local state; state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -z "$state" ] || [[ $state == Z* ]]
}
interface_language_is() { [ "$(stored_interface_language)" = "$1" ]; }
# ---- the test ----

deb=$(ls "$VANTOREL_PACKAGE_DIR"/vantorel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in $VANTOREL_PACKAGE_DIR (scripts/package builds it)"
dpkg -x "$deb" "$E2E_HOME/root"
VANTOREL_BIN=$E2E_HOME/root/usr/bin/vantorel

# The guide was dismissed before: this launch goes straight to the tray.
mkdir -p "$XDG_CONFIG_HOME/Vantorel"
echo '{"vantorel.onboarding.dismissed.v1": {"t": "bool", "v": true}}' >"$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json"

start_xvfb 1280x800
paint_root
start_trayer
start_app
wait_for app_log_has "Launch received; replacement=false" || { cat "$E2E_HOME/app.log" >&2; fail "the program did not start"; }
wait_for test -e "$XDG_RUNTIME_DIR/vantorel.instance" || fail "the program took no instance"

note "the settings window, in English"
open_settings
settings=$(wait_window '^Settings$') || { cat "$E2E_HOME/app.log" >&2; fail "no settings window"; }
sleep 0.5
# Inside the 490 × 730 window: the "界面语言" picker. Choosing another language offers to reopen.
click_in "$settings" 358 272
sleep 0.5
xdotool type --delay 60 Deutsch
xdotool key Return
wait_for interface_language_is de \
  || { stored_interface_language >&2; fail "Deutsch was not chosen"; }
offer=$(wait_window '^Einstellungen$') || { cat "$E2E_HOME/app.log" >&2; fail "no offer to reopen"; }
old_pid=$APP_PID
note "the offer speaks German; its default button reopens"
# No window manager gives it focus: a click on its margin does (its buttons are at the bottom).
sleep 0.5
click_in "$offer" 8 8
xdotool windowfocus --sync "$offer" 2>/dev/null || true
xdotool key Return

note "the program quits and its replacement starts"
wait_for app_log_has "Launch received; replacement=true" \
  || { cat "$E2E_HOME/app.log" >&2; fail "no replacement started"; }
wait_for exited "$old_pid" || fail "the old instance did not quit"
status=0
wait "$old_pid" || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/app.log" >&2; fail "the old instance ended with $status"; }
grep -q "cannot locate\|无法定位当前应用" "$E2E_HOME/app.log" && fail "the relaunch did not find the installed program"
# The replacement inherited the log; it holds the instance once the old one has gone.
wait_for test -e "$XDG_RUNTIME_DIR/vantorel.instance" || fail "the replacement took no instance"
replacement=$(pgrep -n -f "^$VANTOREL_BIN --vantorel-relaunch-parent") || fail "no replacement process"
E2E_PIDS+=("$replacement")
# The replacement pops its status menu up to show it has reopened; close it (the pause only
# paces the key after the menu's appearance).
sleep 2
xdotool key Escape

note "the replacement speaks German"
open_settings
wait_window '^Einstellungen$' >/dev/null \
  || { cat "$E2E_HOME/app.log" >&2; xdotool search --onlyvisible --name . getwindowname %@ >&2 || true; fail "the reopened program is not in German"; }
kill -TERM "$replacement"
note "passed"
