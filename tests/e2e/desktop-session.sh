# A headless desktop session for the Wayland end-to-end tests, sourced after e2e-lib.sh by a
# desktop's own script (wayland-gnome/gnome-desktop.sh, wayland-kde/kde-desktop.sh).
#   desktop_requirements TOOL…  skips the test (exit 77) when the machine cannot run a session
#   desktop_start START_ONCE    runs the desktop's START_ONCE (once more when it fails), else skips
#   desktop_buses               in START_ONCE: the namespaces, a system bus and a session bus
#   desktop_a11y_bus            in START_ONCE: the accessibility bus
#   as_user CMD…, user_bg NAME CMD…, user_command CMD…, in_ns CMD…, name_owned NAME
# Everything runs as the user $DESKTOP_USER (compositors refuse root) in a private mount and
# network namespace (ns-holder.sh), with a system bus, a session bus and a home folder of its
# own under $DESKTOP_SCRATCH. The desktop's script sets DESKTOP_NAME (for messages) and
# DESKTOP_SESSION_ENV (what its login would set: XDG_CURRENT_DESKTOP, …).

DESKTOP_USER=${DESKTOP_USER:-wlp}
DESKTOP_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DESKTOP_SESSION_ENV=(${DESKTOP_SESSION_ENV[@]+"${DESKTOP_SESSION_ENV[@]}"})
E2E_SKIP=77

skip() { echo "SKIP: $*" >&2; exit "$E2E_SKIP"; }

# desktop_requirements TOOL…: root, each TOOL (a command or a path), python3 with dbus, gi and
# pyatspi, and the session's user (created when missing).
desktop_requirements() {
  [ "$(id -u)" -eq 0 ] || skip "the $DESKTOP_NAME session needs root (namespaces, a private system bus)"
  local tool
  for tool in dbus-daemon unshare nsenter setpriv ip /usr/bin/python3 /usr/libexec/at-spi-bus-launcher "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages/tests.txt)"
  done
  /usr/bin/python3 -c "import dbus, gi, pyatspi" 2>/dev/null || skip "python3-dbus, python3-gi or python3-pyatspi missing"
  if ! id "$DESKTOP_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$DESKTOP_USER" 2>/dev/null || id "$DESKTOP_USER" >/dev/null 2>&1 \
      || skip "the user $DESKTOP_USER is missing and could not be created"
  fi
}

# The namespace holder; every process of the session is in its namespaces, so the clean-up ends
# them all (also those D-Bus started) without touching anything else on the machine.
desktop_cleanup() {
  [ -n "${DESKTOP_NS_PID:-}" ] || return 0
  local ns pid pids=() round
  ns=$(readlink "/proc/$DESKTOP_NS_PID/ns/net" 2>/dev/null) || return 0
  for round in TERM KILL; do
    pids=()
    for pid in /proc/[0-9]*; do
      pid=${pid#/proc/}
      [ "$pid" = "$DESKTOP_NS_PID" ] && continue
      [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$ns" ] && pids+=("$pid")
    done
    [ ${#pids[@]} -eq 0 ] && break
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    [ $round = TERM ] && sleep 1
  done
  kill -KILL "$DESKTOP_NS_PID" 2>/dev/null || true
  [ -n "${DESKTOP_SCRATCH:-}" ] && rm -rf "$DESKTOP_SCRATCH"
}

in_ns() { nsenter -t "$DESKTOP_NS_PID" -m -n -- "$@"; }
# user_command CMD…: sets USER_COMMAND to CMD run as the session's user, in the session's
# namespaces and environment (the sanitizer options pass through).
user_command() {
  USER_COMMAND=(nsenter -t "$DESKTOP_NS_PID" -m -n -- setpriv --reuid="$DESKTOP_USER" --regid="$DESKTOP_USER"
    --init-groups env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$DESKTOP_HOME" USER="$DESKTOP_USER"
    LOGNAME="$DESKTOP_USER" XDG_RUNTIME_DIR="$DESKTOP_RT" DBUS_SESSION_BUS_ADDRESS="unix:path=$DESKTOP_RT/bus"
    XDG_CONFIG_HOME="$DESKTOP_HOME/.config" XDG_DATA_HOME="$DESKTOP_HOME/.local/share"
    XDG_CACHE_HOME="$DESKTOP_HOME/.cache" XDG_SESSION_TYPE=wayland
    LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}"
    ${DESKTOP_SESSION_ENV[@]+"${DESKTOP_SESSION_ENV[@]}"}
    ${DESKTOP_DISPLAY_ENV[@]+"${DESKTOP_DISPLAY_ENV[@]}"} "$@")
}
# as_user CMD…: CMD as the user in the foreground. No call waits for ever: a desktop that hangs
# fails the wait that polls it instead of stopping the test.
as_user() { user_command timeout --kill-after=5 60 "$@"; "${USER_COMMAND[@]}"; }
# user_bg NAME CMD…: CMD as the user in the background, its output in $DESKTOP_SCRATCH/NAME.log;
# its process id ends E2E_PIDS (nsenter, setpriv and env each replace themselves with the next).
user_bg() {
  local name=$1; shift
  user_command "$@"
  "${USER_COMMAND[@]}" >"$DESKTOP_SCRATCH/$name.log" 2>&1 &
  E2E_PIDS+=($!)
}
name_owned() {
  as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# desktop_start START_ONCE: the session; a start that fails (START_ONCE returns 1 with the
# reason in DESKTOP_FAILURE) is torn down and tried once more (a loaded machine now and then
# stalls a compositor's start), then the test skips.
desktop_start() {
  local start_once=$1 attempt pids_before=("${E2E_PIDS[@]}") reason
  trap 'e2e_cleanup; desktop_cleanup' EXIT
  for attempt in 1 2; do
    DESKTOP_FAILURE=""
    "$start_once" && return 0
    reason=$DESKTOP_FAILURE
    note "the $DESKTOP_NAME session did not start (attempt $attempt): $reason"
    desktop_cleanup
    DESKTOP_NS_PID="" DESKTOP_SCRATCH=""
    E2E_PIDS=("${pids_before[@]}")
  done
  skip "the $DESKTOP_NAME session does not start on this machine: $reason"
}

# desktop_buses: the scratch folder (runtime and home folders of the user), the namespaces, a
# private system bus and the session bus. Returns 1 with DESKTOP_FAILURE set when one fails.
desktop_buses() {
  DESKTOP_SCRATCH=$(mktemp -d "/tmp/vantorel-${DESKTOP_NAME,,}-XXXXXX")
  chmod 755 "$DESKTOP_SCRATCH"
  DESKTOP_RT=$DESKTOP_SCRATCH/runtime DESKTOP_HOME=$DESKTOP_SCRATCH/home
  mkdir -p "$DESKTOP_RT" "$DESKTOP_HOME/.config" "$DESKTOP_HOME/.local/share" "$DESKTOP_HOME/.cache"
  chown -R "$DESKTOP_USER:" "$DESKTOP_RT" "$DESKTOP_HOME"
  chmod 700 "$DESKTOP_RT"
  DESKTOP_DISPLAY_ENV=()

  unshare -m -n --propagation private "$DESKTOP_LIB_DIR/ns-holder.sh" "$DESKTOP_SCRATCH" \
    >"$DESKTOP_SCRATCH/ns.log" 2>&1 &
  DESKTOP_NS_PID=$!
  wait_for grep -q ready "$DESKTOP_SCRATCH/ns.log" \
    || { DESKTOP_FAILURE="no private mount and network namespace here: $(cat "$DESKTOP_SCRATCH/ns.log")"; return 1; }

  in_ns dbus-daemon --system --fork >/dev/null 2>&1 || { DESKTOP_FAILURE="the private system bus did not start"; return 1; }
  user_bg session-bus dbus-daemon --session --address="unix:path=$DESKTOP_RT/bus" --nofork --nopidfile
  wait_for test -S "$DESKTOP_RT/bus" || { DESKTOP_FAILURE="the session bus did not start"; return 1; }
}

desktop_a11y_bus() {
  user_bg a11y-bus /usr/libexec/at-spi-bus-launcher --launch-immediately
  wait_for as_user dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    || { DESKTOP_FAILURE="the accessibility bus did not start"; return 1; }
}

# ua11y COMMAND FILTER…: a11y.py on the program's accessibility tree, as the session's user.
ua11y() { as_user /usr/bin/python3 "$A11Y_TOOL" --timeout "${WAIT_SECONDS:-$E2E_WAIT_SECONDS}" "$@"; }
# windows_named NAME: the desktop extents (x y w h) of each shown top-level window named NAME.
windows_named() { ua11y find window="$1" role~='^(frame|window|dialog|filler)$' 2>/dev/null | awk -F'\t' -v n="$1" '$2 == n {print $5}' | sort; }
