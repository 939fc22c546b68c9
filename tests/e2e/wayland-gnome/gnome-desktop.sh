# A headless GNOME 43 session for the end-to-end test, sourced after e2e-lib.sh.
#   gnome_requirements         skips the test (exit 77) when the machine cannot run it
#   gnome_start                the session: namespaces, buses, gnome-shell with two monitors,
#                              the portals, gsd-media-keys, the accessibility bus
#   as_user CMD…               runs CMD as the session's user inside the session
# Everything runs as the user $GNOME_USER (gnome-shell refuses root) in a private mount and
# network namespace, with a system bus, a session bus and a home folder of its own.

GNOME_USER=${GNOME_USER:-wlp}
E2E_SKIP=77

skip() { echo "SKIP: $*" >&2; exit "$E2E_SKIP"; }

gnome_requirements() {
  [ "$(id -u)" -eq 0 ] || skip "the GNOME session needs root (namespaces, a private system bus)"
  local tool
  for tool in gnome-shell Xwayland dbus-daemon pipewire unshare nsenter setpriv ip flatpak \
      gsettings wl-paste xclip /usr/bin/python3 /usr/libexec/xdg-desktop-portal \
      /usr/libexec/xdg-desktop-portal-gnome /usr/libexec/gsd-media-keys \
      /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.txt)"
  done
  /usr/bin/python3 -c "import dbus, gi, pyatspi" 2>/dev/null || skip "python3-dbus, python3-gi or python3-pyatspi missing"
  if ! id "$GNOME_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$GNOME_USER" 2>/dev/null || id "$GNOME_USER" >/dev/null 2>&1 \
      || skip "the user $GNOME_USER is missing and could not be created"
  fi
}

# The namespace holder; every process of the session is in its namespaces, so the clean-up ends
# them all (also those D-Bus started) without touching anything else on the machine.
gnome_cleanup() {
  [ -n "${GNOME_NS_PID:-}" ] || return 0
  local ns pid pids=() round
  ns=$(readlink "/proc/$GNOME_NS_PID/ns/net" 2>/dev/null) || return 0
  for round in TERM KILL; do
    pids=()
    for pid in /proc/[0-9]*; do
      pid=${pid#/proc/}
      [ "$pid" = "$GNOME_NS_PID" ] && continue
      [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$ns" ] && pids+=("$pid")
    done
    [ ${#pids[@]} -eq 0 ] && break
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    [ $round = TERM ] && sleep 1
  done
  kill -KILL "$GNOME_NS_PID" 2>/dev/null || true
  [ -n "${GNOME_SCRATCH:-}" ] && rm -rf "$GNOME_SCRATCH"
}

in_ns() { nsenter -t "$GNOME_NS_PID" -m -n -- "$@"; }
# user_command CMD…: sets USER_COMMAND to CMD run as the session's user, in the session's
# namespaces and environment (the sanitizer options pass through).
user_command() {
  USER_COMMAND=(nsenter -t "$GNOME_NS_PID" -m -n -- setpriv --reuid="$GNOME_USER" --regid="$GNOME_USER"
    --init-groups env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$GNOME_HOME" USER="$GNOME_USER"
    LOGNAME="$GNOME_USER" XDG_RUNTIME_DIR="$GNOME_RT" DBUS_SESSION_BUS_ADDRESS="unix:path=$GNOME_RT/bus"
    XDG_CONFIG_HOME="$GNOME_HOME/.config" XDG_DATA_HOME="$GNOME_HOME/.local/share"
    XDG_CACHE_HOME="$GNOME_HOME/.cache" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}"
    ${GNOME_DISPLAY_ENV[@]+"${GNOME_DISPLAY_ENV[@]}"} "$@")
}
# as_user CMD…: CMD as the user in the foreground. No call waits for ever: a desktop that hangs
# fails the wait that polls it instead of stopping the test.
as_user() { user_command timeout --kill-after=5 60 "$@"; "${USER_COMMAND[@]}"; }
# user_bg NAME CMD…: CMD as the user in the background, its output in $GNOME_SCRATCH/NAME.log;
# its process id ends E2E_PIDS (nsenter, setpriv and env each replace themselves with the next).
user_bg() {
  local name=$1; shift
  user_command "$@"
  "${USER_COMMAND[@]}" >"$GNOME_SCRATCH/$name.log" 2>&1 &
  E2E_PIDS+=($!)
}
name_owned() {
  as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# gnome_start: the session; a start that fails is torn down and tried once more (gnome-shell 43
# now and then deadlocks in a child it forks while the machine is loaded), then the test skips.
gnome_start() {
  local attempt pids_before=("${E2E_PIDS[@]}") reason
  trap 'e2e_cleanup; gnome_cleanup' EXIT
  for attempt in 1 2; do
    GNOME_FAILURE=""
    gnome_start_once && return 0
    reason=$GNOME_FAILURE
    note "the GNOME session did not start (attempt $attempt): $reason"
    gnome_cleanup
    GNOME_NS_PID="" GNOME_SCRATCH=""
    E2E_PIDS=("${pids_before[@]}")
  done
  skip "the GNOME session does not start on this machine: $reason"
}

# gnome_start_once: one start; on failure sets GNOME_FAILURE to the reason and returns 1.
gnome_start_once() {
  GNOME_SCRATCH=$(mktemp -d /tmp/vantorel-gnome-XXXXXX)
  chmod 755 "$GNOME_SCRATCH"
  GNOME_RT=$GNOME_SCRATCH/runtime GNOME_HOME=$GNOME_SCRATCH/home
  mkdir -p "$GNOME_RT" "$GNOME_HOME/.config" "$GNOME_HOME/.local/share" "$GNOME_HOME/.cache"
  chown -R "$GNOME_USER:" "$GNOME_RT" "$GNOME_HOME"
  chmod 700 "$GNOME_RT"
  GNOME_DISPLAY_ENV=()

  unshare -m -n --propagation private "$GNOME_LIB_DIR/ns-holder.sh" "$GNOME_SCRATCH" \
    >"$GNOME_SCRATCH/ns.log" 2>&1 &
  GNOME_NS_PID=$!
  wait_for grep -q ready "$GNOME_SCRATCH/ns.log" \
    || { GNOME_FAILURE="no private mount and network namespace here: $(cat "$GNOME_SCRATCH/ns.log")"; return 1; }

  in_ns dbus-daemon --system --fork >/dev/null 2>&1 || { GNOME_FAILURE="the private system bus did not start"; return 1; }
  user_bg session-bus dbus-daemon --session --address="unix:path=$GNOME_RT/bus" --nofork --nopidfile
  wait_for test -S "$GNOME_RT/bus" || { GNOME_FAILURE="the session bus did not start"; return 1; }

  note "gnome-shell, headless, two virtual monitors"
  user_bg gnome-shell gnome-shell --headless --wayland --virtual-monitor 1920x1080 --virtual-monitor 2560x1440
  wait_for name_owned org.gnome.Mutter.DisplayConfig \
    || { GNOME_FAILURE="gnome-shell did not start on this machine: $(tail -n 20 "$GNOME_SCRATCH/gnome-shell.log")"; return 1; }
  wait_for name_owned org.gnome.Shell.Screenshot \
    || { GNOME_FAILURE="gnome-shell did not finish starting: $(tail -n 20 "$GNOME_SCRATCH/gnome-shell.log")"; return 1; }
  local xauth
  wait_for eval 'ls "$GNOME_RT"/.mutter-Xwaylandauth.* >/dev/null 2>&1' || { GNOME_FAILURE="mutter wrote no Xwayland authority"; return 1; }
  xauth=$(ls "$GNOME_RT"/.mutter-Xwaylandauth.* | head -n 1)
  GNOME_DISPLAY_ENV=(WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 XAUTHORITY="$xauth")
  as_user dbus-update-activation-environment WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 XAUTHORITY="$xauth" \
    XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  wait_for as_user xdpyinfo || { GNOME_FAILURE="Xwayland did not answer: $(tail -n 20 "$GNOME_SCRATCH/gnome-shell.log")"; return 1; }

  note "monitors: Meta-0 1920x1080 at scale 1, Meta-1 2560x1440 at scale 2"
  wait_for as_user /usr/bin/python3 "$GNOME_LIB_DIR/dispcfg.py" set Meta-0:1920x1080:0:0:1 Meta-1:2560x1440:1920:0:2 \
    || { GNOME_FAILURE="the monitors could not be configured"; return 1; }

  note "PipeWire (screen-cast streams for the input driver), the portals, gsd-media-keys"
  user_bg pipewire pipewire
  user_bg xdg-desktop-portal-gnome /usr/libexec/xdg-desktop-portal-gnome
  user_bg xdg-desktop-portal /usr/libexec/xdg-desktop-portal
  user_bg gsd-media-keys /usr/libexec/gsd-media-keys
  wait_for name_owned org.freedesktop.portal.Desktop || { GNOME_FAILURE="the desktop portal did not start"; return 1; }
  wait_for name_owned org.gnome.SettingsDaemon.MediaKeys || { GNOME_FAILURE="gsd-media-keys did not start: $(cat "$GNOME_SCRATCH/gsd-media-keys.log")"; return 1; }

  note "the accessibility bus"
  user_bg a11y-bus /usr/libexec/at-spi-bus-launcher --launch-immediately
  wait_for as_user dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    || { GNOME_FAILURE="the accessibility bus did not start"; return 1; }
}
