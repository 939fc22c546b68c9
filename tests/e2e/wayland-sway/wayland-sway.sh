#!/usr/bin/env bash
# The real program in a headless sway session; the checks are in sway-session.sh.
# sway refuses to run as root, so as root the session runs as an unprivileged user made for the
# tests (created here when missing); as any other user it runs as that user. Either way it runs
# in new mount, network and PID namespaces: its sockets are its own, and every process it starts
# ends with it. Exit status 77 (a skip) when the desktop cannot start on this machine.
source "$E2E_LIB"
skip() { echo "SKIP: $*" >&2; exit 77; }

for tool in sway swaymsg wtype wl-paste unshare setpriv dbus-daemon python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.txt lists its package)"
done
: "${SWAY_VIRTUAL_INPUT:?the sway_virtual_input program}"

TEST_USER=vantorel-e2e
namespaces=(--mount --net --pid --fork --kill-child --mount-proc --propagation private)
if [ "$(id -u)" = 0 ]; then
  if ! id "$TEST_USER" >/dev/null 2>&1; then
    note "creating the unprivileged user $TEST_USER for the session"
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER" \
      || skip "cannot create the user $TEST_USER that sway needs (it refuses to run as root)"
  fi
  as_user=(setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups)
else
  TEST_USER=$(id -un)
  namespaces=(--user --map-current-user "${namespaces[@]}")
  as_user=()
fi
unshare "${namespaces[@]}" true 2>/dev/null \
  || skip "cannot make private namespaces here (unshare ${namespaces[*]}: $(unshare "${namespaces[@]}" true 2>&1 | head -n 1))"

E2E_HOME=$(mktemp -d /tmp/vantorel-e2e-XXXXXX)
trap e2e_cleanup EXIT
chown "$TEST_USER": "$E2E_HOME"
chmod 700 "$E2E_HOME"

# The session starts with a clean environment: no display, bus or desktop of the caller's.
session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$E2E_HOME" USER="$TEST_USER" LOGNAME="$TEST_USER"
  E2E_HOME="$E2E_HOME" E2E_LIB="$E2E_LIB" E2E_WAIT_SECONDS="$E2E_WAIT_SECONDS" VANTOREL_BIN="$VANTOREL_BIN"
  SWAY_VIRTUAL_INPUT="$SWAY_VIRTUAL_INPUT" LANGUAGE=en LC_ALL=C.UTF-8
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}")
session=$(dirname "${BASH_SOURCE[0]}")/sway-session.sh
# The loopback interface of the new network namespace is down until someone raises it.
set +e
unshare "${namespaces[@]}" sh -c '{ ip link set lo up || true; } 2>/dev/null; exec "$@"' sh \
  "${as_user[@]}" "${session_env[@]}" bash "$session"
status=$?
set -e
exit $status
