#!/usr/bin/env bash
# The installed program as a user meets it, installed one of two ways (INSTALLED_FROM):
#   package  the package that scripts/package built, unpacked (dpkg -x) into a temporary root:
#            /usr/bin/vantorel with /usr/share/vantorel beside it;
#   prefix   the test build installed with `cmake --install --prefix`, as scripts/run installs
#            its build, into a prefix whose path holds a space.
# At the first launch with a fresh home the first-launch guide appears and an autostart entry
# that starts this program is written; the installed desktop entry names the same program (the
# running process's own file, which is what KWin compares); a second launch hands over to the
# running instance and exits.
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
unset XDG_SESSION_TYPE
# Nothing of the AI service is reachable.
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"

case ${INSTALLED_FROM:-package} in
package)
  deb=$(ls "$VANTOREL_PACKAGE_DIR"/vantorel_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no package in $VANTOREL_PACKAGE_DIR (scripts/package builds it)"
  dpkg -x "$deb" "$E2E_HOME/root"
  VANTOREL_BIN=$E2E_HOME/root/usr/bin/vantorel
  entry=$E2E_HOME/root/usr/share/applications/dev.dorvik.vantorel.desktop
  # The package's entry names the program where the package puts it, not where it was unpacked.
  entry_program=/usr/bin/vantorel
  ;;
prefix)
  prefix="$E2E_HOME/installed copy"
  cmake --install "$VANTOREL_BINARY_DIR" --prefix "$prefix" >"$E2E_HOME/install.log" 2>&1 \
    || { cat "$E2E_HOME/install.log" >&2; fail "cmake --install failed"; }
  VANTOREL_BIN=$prefix/bin/vantorel
  entry=$prefix/share/applications/dev.dorvik.vantorel.desktop
  entry_program=$VANTOREL_BIN
  ;;
*) fail "INSTALLED_FROM is '$INSTALLED_FROM', not package or prefix" ;;
esac
[ -x "$VANTOREL_BIN" ] || fail "no installed program at $VANTOREL_BIN"

# The program an entry's Exec runs: its first argument, unquoted as a desktop entry quotes it.
exec_program() {
  python3 - "$1" <<'PY'
import shlex, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("Exec="):
        value = line[len("Exec="):].rstrip("\n").replace("\\\\", "\\").replace("%%", "%")
        print(shlex.split(value)[0])
        break
PY
}
note "the installed desktop entry runs the installed program"
desktop-file-validate "$entry" || fail "the installed desktop entry is not valid"
[ "$(exec_program "$entry")" = "$entry_program" ] \
  || { grep '^Exec=' "$entry" >&2; fail "the desktop entry does not run $entry_program"; }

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
[ "$(exec_program "$autostart")" = "$VANTOREL_BIN" ] || { cat "$autostart" >&2; fail "the autostart entry's Exec does not read back as $VANTOREL_BIN"; }
if [ "${INSTALLED_FROM:-package}" = prefix ]; then
  [ "$(readlink -f "/proc/$APP_PID/exe")" = "$(readlink -f "$(exec_program "$entry")")" ] \
    || fail "the running program is $(readlink -f "/proc/$APP_PID/exe"), not the desktop entry's $(exec_program "$entry")"
fi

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
