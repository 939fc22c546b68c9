#!/usr/bin/env bash
# The package's program as a user meets it: the package that scripts/package built is unpacked
# (dpkg -x) into a temporary root, and its /usr/bin/vantorel, with /usr/share/vantorel beside
# it, counts as installed. At the first launch with a fresh home the first-launch guide appears
# and an autostart entry that starts this program is written; a second launch hands over to the
# running instance and exits.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
# Nothing of the AI service is reachable.
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"

deb=$(ls "$VANTOREL_PACKAGE_DIR"/vantorel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package in $VANTOREL_PACKAGE_DIR (scripts/package builds it)"
dpkg -x "$deb" "$E2E_HOME/root"
VANTOREL_BIN=$E2E_HOME/root/usr/bin/vantorel
[ -x "$VANTOREL_BIN" ] || fail "the package has no /usr/bin/vantorel"

start_xvfb 1280x800
paint_root
start_trayer
start_app

wait_for app_log_has "Welcome visible after" \
  || { cat "$E2E_HOME/app.log" >&2; fail "no guide at the first launch"; }
wait_window '^Take your first screenshot$' >/dev/null \
  || { cat "$E2E_HOME/app.log" >&2; fail "the guide window is not shown"; }

note "the first launch switched on starting at login, with the installed program"
autostart=$XDG_CONFIG_HOME/autostart/vantorel.desktop
wait_for test -f "$autostart" || { cat "$E2E_HOME/app.log" >&2; fail "no autostart entry"; }
grep -qxF "Exec=\"$VANTOREL_BIN\"" "$autostart" || { cat "$autostart" >&2; fail "the autostart entry does not start the installed program"; }
desktop-file-validate "$autostart" || fail "the autostart entry is not a valid desktop entry"

note "a second launch hands over and exits"
status=0
timeout 60 "$VANTOREL_BIN" >"$E2E_HOME/second.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/second.log" >&2; fail "the second launch exited with $status"; }
wait_for app_log_has "Reopen requested by another launch" || fail "the running instance saw no reopen"
kill -0 "$APP_PID" || fail "the running instance ended"

note "SIGTERM quits"
kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
[ "$status" = 0 ] || { cat "$E2E_HOME/app.log" >&2; fail "SIGTERM ended the program with $status"; }
note "passed"
