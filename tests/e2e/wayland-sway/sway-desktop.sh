# The headless sway session of the end-to-end test (wayland-sway.sh runs sway-session.sh in it)
# and of the Wayland bench (bench/wayland), sourced after e2e-lib.sh. Outside the session:
#   sway_run SCRIPT [NAME=VALUE…]  runs bash SCRIPT in a session of its own, with a clean
#                                  environment (plus each NAME=VALUE); exits 77 when the machine
#                                  cannot run one
# Inside, in SCRIPT (which defines fail; sway_show_logs prints the session's logs):
#   sway_start                     the buses, the accessibility bus and sway with two outputs:
#                                  HEADLESS-1 1920×1080 at scale 1 and HEADLESS-2 2560×1440 at
#                                  (1920, 0) at scale 2 (1280×720 in layout pixels)
#   sway_input_start, input …      the virtual pointer and keyboard (SWAY_VIRTUAL_INPUT)
#   sway_start_app                 the program, which must pick its wlroots session
#   sway_note_bindings             SWAY_BINDINGS: the binding lines of the settings window's note
#   sway_add_bindings              those lines added to sway's configuration, then reloaded
#   overlays, overlay_on_each_output, no_overlay   the program's capture overlays in sway's tree
skip() { echo "SKIP: $*" >&2; exit 77; }

# sway refuses to run as root, so as root the session runs as an unprivileged user made for the
# tests (created here when missing); as any other user it runs as that user. Either way it runs
# in new mount, network and PID namespaces: its sockets are its own, and every process it starts
# ends with it.
sway_run() {
  local script=$1 tool
  shift
  for tool in sway swaymsg wtype wl-paste unshare setpriv dbus-daemon python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages/tests.txt lists its package)"
  done
  : "${SWAY_VIRTUAL_INPUT:?the sway_virtual_input program}"

  local test_user=vantorel-e2e as_user namespaces=(--mount --net --pid --fork --kill-child --mount-proc --propagation private)
  if [ "$(id -u)" = 0 ]; then
    if ! id "$test_user" >/dev/null 2>&1; then
      note "creating the unprivileged user $test_user for the session"
      useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user" \
        || skip "cannot create the user $test_user that sway needs (it refuses to run as root)"
    fi
    as_user=(setpriv --reuid="$test_user" --regid="$test_user" --init-groups)
  else
    test_user=$(id -un)
    namespaces=(--user --map-current-user "${namespaces[@]}")
    as_user=()
  fi
  unshare "${namespaces[@]}" true 2>/dev/null \
    || skip "cannot make private namespaces here (unshare ${namespaces[*]}: $(unshare "${namespaces[@]}" true 2>&1 | head -n 1))"

  E2E_HOME=$(mktemp -d /tmp/vantorel-e2e-XXXXXX)
  trap e2e_cleanup EXIT
  chown "$test_user": "$E2E_HOME"
  chmod 700 "$E2E_HOME"

  # The session starts with a clean environment: no display, bus or desktop of the caller's.
  local session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$E2E_HOME" USER="$test_user" LOGNAME="$test_user"
    E2E_HOME="$E2E_HOME" E2E_LIB="$E2E_LIB" E2E_WAIT_SECONDS="$E2E_WAIT_SECONDS" VANTOREL_BIN="$VANTOREL_BIN"
    SWAY_VIRTUAL_INPUT="$SWAY_VIRTUAL_INPUT" LANGUAGE=en LC_ALL=C.UTF-8
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$@")
  # The loopback interface of the new network namespace is down until someone raises it.
  local status
  set +e
  unshare "${namespaces[@]}" sh -c '{ ip link set lo up || true; } 2>/dev/null; exec "$@"' sh \
    "${as_user[@]}" "${session_env[@]}" bash "$script"
  status=$?
  set -e
  return $status
}

sway_show_logs() {
  local log
  for log in sway app input; do
    [ -s "$E2E_HOME/$log.log" ] || continue
    echo "--- $log.log (last 40 lines)"
    tail -n 40 "$E2E_HOME/$log.log"
  done >&2
}

# The layout in logical pixels.
readonly SWAY_LAYOUT_W=3200 SWAY_LAYOUT_H=1080

sway_start() {
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$HOME/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # What a sway session's login sets; the program reads its session kind from these.
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  start_dbus
  start_a11y

  SWAY_CONFIG=$XDG_CONFIG_HOME/sway/config
  mkdir -p "$(dirname "$SWAY_CONFIG")"
  cat >"$SWAY_CONFIG" <<CONFIG
xwayland disable
output * bg #5a6e8c solid_color
output HEADLESS-1 mode 1920x1080 position 0 0 scale 1
output HEADLESS-2 mode 2560x1440 position 1920 0 scale 2
CONFIG

  note "headless sway with two outputs"
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 \
    sway -c "$SWAY_CONFIG" >"$E2E_HOME/sway.log" 2>&1 &
  SWAY_PID=$!
  E2E_PIDS+=($SWAY_PID)
  wait_for sway_up || skip "sway did not start here: $(tail -n 5 "$E2E_HOME/sway.log" | tr '\n' ' ')"
  export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$SWAY_PID.sock"
  WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls | grep -E '^wayland-[0-9]+$' | head -n 1)
  [ -n "$WAYLAND_DISPLAY" ] || fail "sway answers on its IPC socket but made no Wayland socket"
  export WAYLAND_DISPLAY

  local outputs
  outputs=$(swaymsg -r -t get_outputs | python3 -c '
import json, sys
for o in sorted(json.load(sys.stdin), key=lambda o: o["name"]):
    r = o["rect"]
    print(o["name"], r["x"], r["y"], r["width"], r["height"], o["scale"])')
  [ "$outputs" = $'HEADLESS-1 0 0 1920 1080 1.0\nHEADLESS-2 1920 0 1280 720 2.0' ] \
    || fail "the outputs are not as configured: $outputs"
}
sway_up() {
  kill -0 "$SWAY_PID" 2>/dev/null || return 2
  local socket="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$SWAY_PID.sock"
  [ -S "$socket" ] && swaymsg -s "$socket" -t get_version >/dev/null 2>&1
}

# The pointer and keyboard live as long as the session: once they exist the seat has both, before
# the program connects. Commands go through a FIFO; each is acknowledged with a line.
sway_input_start() {
  mkfifo "$E2E_HOME/input.in"
  "$SWAY_VIRTUAL_INPUT" "$SWAY_LAYOUT_W" "$SWAY_LAYOUT_H" <"$E2E_HOME/input.in" >"$E2E_HOME/input.out" 2>"$E2E_HOME/input.log" &
  SWAY_INPUT_PID=$!
  E2E_PIDS+=($SWAY_INPUT_PID)
  exec 5>"$E2E_HOME/input.in"
  wait_for sway_input_acknowledged 1 ready || fail "the virtual pointer and keyboard did not start"
  SWAY_INPUT_SENT=0
}
sway_input_acknowledged() { [ "$(grep -c -x "$2" "$E2E_HOME/input.out")" -ge "$1" ]; }
input() {  # input move X Y | down | up | key [MODS+]NAME: waits until sway has taken it
  kill -0 "$SWAY_INPUT_PID" 2>/dev/null || fail "the virtual pointer and keyboard ended"
  echo "$*" >&5
  SWAY_INPUT_SENT=$((SWAY_INPUT_SENT + 1))
  wait_for sway_input_acknowledged "$SWAY_INPUT_SENT" ok \
    || fail "the virtual pointer and keyboard did not take \"$*\": $(tail -n 1 "$E2E_HOME/input.out")"
  sleep 0.1
}

# sway_start_app: the program, started as in the session, picks the native Wayland platform.
sway_start_app() {
  start_app
  wait_for app_log_has "Startup performed" || fail "the program did not start"
  app_log_has "Session wlroots: window platform wayland" || fail "the program did not pick the wlroots session"
}

sway_note_text() { a11y text window=Settings role=label name~=bindsym; }
sway_note_bindings() {
  wait_for sway_note_text || fail "the settings window shows no sway binding lines"
  SWAY_BINDINGS=$(sway_note_text | grep '^bindsym ')
}

# sway_add_bindings: the note's lines added to sway's configuration, then reloaded, as the README
# tells users.
sway_add_bindings() {
  printf '%s\n' "$SWAY_BINDINGS" >>"$SWAY_CONFIG"
  swaymsg reload >/dev/null || fail "sway did not reload its configuration"
  # sway reads the file before it answers, and logs each line it refuses.
  if grep -q "Error on line" "$E2E_HOME/sway.log"; then
    fail "sway refused a line of its configuration: $(grep "Error on line" "$E2E_HOME/sway.log" | head -n 3)"
  fi
}

# overlays: the outputs holding a full-screen capture overlay of the program, one line each.
overlays() {
  swaymsg -r -t get_tree | python3 -c '
import json, sys
pid = int(sys.argv[1])
def walk(node, output):
    if node.get("type") == "output":
        output = node["name"]
    if node.get("pid") == pid and node.get("name") == "Screenshot Selection" and node.get("fullscreen_mode") == 1:
        print(output)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child, output)
walk(json.load(sys.stdin), None)' "$APP_PID" | sort
}
overlay_on_each_output() { [ "$(overlays)" = $'HEADLESS-1\nHEADLESS-2' ]; }
no_overlay() { [ -z "$(overlays)" ]; }
