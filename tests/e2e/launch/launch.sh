#!/usr/bin/env bash
# Launch and lifetime of the tray application: the tray icon docks in a tray host, a later
# launch hands over to the running instance as a reopen and exits, a launch with --capture
# starts a capture there (handed over before the launch starts Qt's window platform) and one
# with an unknown option is refused, a replacement whose parent cannot be confirmed quits
# without starting up, and SIGTERM ends the program cleanly.
source "$E2E_LIB"
e2e_setup
start_xvfb 1280x800
start_trayer
start_app

wait_for app_log_has "com.vantorel.app.lifecycle: Launch received; replacement=false" \
  || fail "the launch was not logged"

# The tray host's panel holds the program's icon window.
tray_icon_docked() {
  local panel
  for panel in $(xdotool search --name '^panel$' 2>/dev/null); do
    xwininfo -tree -id "$panel" | grep -q '"Vantorel": ("vantorel" "Vantorel")' && return 0
  done
  return 1
}
wait_for tray_icon_docked || fail "the tray icon did not dock"

defaults_file=$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json
launch_count() {
  python3 - "$defaults_file" <<'PY'
import base64, json, sys
stored = json.load(open(sys.argv[1]))["privacy.productUsage.daily.v1"]
state = json.loads(base64.b64decode(stored["v"]))
print(sum(b["snapshot"]["counters"].get("launch", 0) for b in state["buckets"]))
PY
}
wait_for test -f "$defaults_file" || fail "no user defaults were written"
[ "$(launch_count)" = 1 ] || fail "the launch was not counted once"

note "a later launch hands over and exits"
status=0
timeout 30 "$VANTOREL_BIN" >"$E2E_HOME/second.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/second.log" >&2; fail "the second launch exited with $status"; }
wait_for app_log_has "Reopen requested by another launch" || fail "the running instance saw no reopen"
kill -0 "$APP_PID" || fail "the running instance ended"

note "an unknown option is refused with status 2"
status=0
timeout 30 "$VANTOREL_BIN" --bogus >"$E2E_HOME/bogus.log" 2>"$E2E_HOME/bogus.err" || status=$?
[ "$status" = 2 ] || fail "a launch with an unknown option exited with $status"
grep -q -- "bogus" "$E2E_HOME/bogus.err" || fail "the error did not name the option: $(cat "$E2E_HOME/bogus.err")"

note "a launch with --capture starts a capture in the running instance and exits"
status=0
timeout 30 "$VANTOREL_BIN" --capture >"$E2E_HOME/capture.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/capture.log" >&2; fail "the --capture launch exited with $status"; }
wait_for app_log_has "Action capture requested by another launch" || fail "the running instance got no action"
wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "--capture opened no capture"; }
xdotool key Escape
wait_for overlay_gone || fail "Escape left the capture open"
kill -0 "$APP_PID" || fail "the running instance ended"

note "a launch hands over before Qt's window platform starts"
# With no display to connect to, the application object could not be built (Qt aborts): the
# capture reaches the running instance only if the launch hands it over before that.
status=0
env -u WAYLAND_DISPLAY DISPLAY= QT_QPA_PLATFORM=xcb timeout 30 "$VANTOREL_BIN" --capture >"$E2E_HOME/early.log" 2>&1 \
  || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/early.log" >&2; fail "the --capture launch without a display exited with $status"; }
capture_requests() { [ "$(grep -c "Action capture requested by another launch" "$E2E_HOME/app.log")" = "$1" ]; }
wait_for capture_requests 2 || fail "the running instance got no action from the launch without a display"
wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "the launch without a display opened no capture"; }
# The options, too, need no display.
status=0
env -u WAYLAND_DISPLAY DISPLAY= QT_QPA_PLATFORM=xcb timeout 30 "$VANTOREL_BIN" --help >"$E2E_HOME/help.log" 2>&1 || status=$?
[ "$status" = 0 ] && grep -q -- '--capture' "$E2E_HOME/help.log" \
  || { cat "$E2E_HOME/help.log" >&2; fail "--help without a display exited with $status or printed no options"; }
xdotool key Escape
wait_for overlay_gone || fail "Escape left the capture open"

note "a replacement with an unconfirmed parent quits without starting up"
status=0
timeout 30 "$VANTOREL_BIN" --vantorel-relaunch-parent 999999 >"$E2E_HOME/replacement.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/replacement.log" >&2; fail "the replacement exited with $status"; }
grep -q "Launch received; replacement=true" "$E2E_HOME/replacement.log" || fail "the replacement did not log its launch"
[ "$(grep -c "Reopen requested" "$E2E_HOME/app.log")" = 1 ] || fail "the replacement handed over"
[ "$(launch_count)" = 1 ] || fail "the replacement started up"

note "SIGTERM quits"
kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/app.log" >&2; fail "SIGTERM ended the program with $status"; }
[ ! -e "$XDG_RUNTIME_DIR/vantorel.instance" ] || fail "the instance socket was left behind"

note "with no instance running, --capture starts the program and then the capture"
start_app --capture
wait_for app_log_has "Startup performed" || fail "the program did not start up"
wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "--capture opened no capture after start-up"; }
xdotool key Escape
wait_for overlay_gone || fail "Escape left the capture open"
kill -TERM "$APP_PID"
wait "$APP_PID" || true
note "passed"
