# Shared helpers of the end-to-end tests. Source it from a test script:
#   source "$E2E_LIB"; e2e_setup; start_xvfb 1920x1080; start_trayer; …
# Every process started here is ended by the EXIT trap, and the test runs in a private HOME.
set -euo pipefail

E2E_PIDS=()
# How long a wait may last before it counts as failed. Waits end as soon as what they wait for
# is seen, so a long deadline costs nothing on a quiet machine and keeps a busy one green.
E2E_WAIT_SECONDS=${E2E_WAIT_SECONDS:-120}
# The deadline of a wait for work that needs the processor rather than an event, such as a text
# recognition: under the sanitizers on a loaded machine one took longer than two minutes.
E2E_WORK_WAIT_SECONDS=${E2E_WORK_WAIT_SECONDS:-$((E2E_WAIT_SECONDS * 4))}
e2e_cleanup() {
  local pid
  for ((i=${#E2E_PIDS[@]}-1; i>=0; i--)); do
    pid=${E2E_PIDS[$i]}
    kill "$pid" 2>/dev/null || true
  done
  sleep 0.2
  for pid in "${E2E_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  [ -n "${E2E_HOME:-}" ] && rm -rf "$E2E_HOME"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*" >&2; }

# A private HOME with XDG folders; no session bus unless a test starts one.
e2e_setup() {
  E2E_HOME=$(mktemp -d /tmp/vantorel-e2e-XXXXXX)
  trap e2e_cleanup EXIT
  export HOME=$E2E_HOME
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$HOME/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  export QT_QPA_PLATFORM=xcb
  # The program and the helpers drive the X11 backends: a VANTOREL_PLATFORM=memory left in the
  # caller's environment must not swap in the in-memory set.
  export VANTOREL_PLATFORM=x11
  # An X session on Xvfb, whatever desktop session the caller runs in.
  export VANTOREL_SESSION=x11
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  unset WAYLAND_DISPLAY
  VANTOREL_BIN=${VANTOREL_BIN:-$VANTOREL_BINARY_DIR/Vantorel/vantorel}
}

# start_xvfb [WxH[xD]] [extra Xvfb args…]: a new X server on a free display; exports DISPLAY.
start_xvfb() {
  local size=${1:-1920x1080x24}; shift || true
  [[ $size == *x*x* ]] || size="${size}x24"
  local fifo; fifo=$(mktemp -u /tmp/vantorel-xvfb-XXXXXX); mkfifo "$fifo"
  # -noreset: without it Xvfb resets when its last client leaves and forgets monitors set with xrandr.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset "$@" 3>"$fifo" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local display; read -r -t "$E2E_WAIT_SECONDS" display <"$fifo" || fail "Xvfb did not start"
  rm -f "$fifo"
  export DISPLAY=":$display"
  wait_for xdpyinfo || fail "Xvfb $DISPLAY not answering"
}

# split_monitors W1 W2 H: two monitors side by side on the one Xvfb screen (Qt sees two screens).
# The first takes over the screen's own output, so no third monitor is left over.
split_monitors() {
  local w1=$1 w2=$2 h=$3
  xrandr --setmonitor VIRT-0 "${w1}/300x${h}/200+0+0" screen >/dev/null
  xrandr --setmonitor VIRT-1 "${w2}/300x${h}/200+${w1}+0" none >/dev/null
}

# paint_root [COLOUR]: a non-black desktop (an all-black capture counts as refused).
paint_root() {
  xsetroot -solid "${1:-#5a6e8c}"
}

# start_a11y: the accessibility bus on the test's session bus (a private one is started when
# there is none), and the program's widgets exported on it for a11y to read and press.
start_a11y() {
  [ "${DBUS_SESSION_BUS_ADDRESS:-disabled:}" = disabled: ] && start_dbus
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_HOME/a11y-bus.log" 2>&1 &
  E2E_PIDS+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  wait_for dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    || fail "the accessibility bus did not start"
}

# a11y COMMAND FILTER…: tests/e2e/a11y.py on the program's accessibility tree (find, text,
# press, wait [--gone], focus, dump; filters such as role=push\ button name=Copy window~=^AI).
A11Y_TOOL=$(dirname "${BASH_SOURCE[0]}")/a11y.py
a11y() { /usr/bin/python3 "$A11Y_TOOL" --timeout "${WAIT_SECONDS:-$E2E_WAIT_SECONDS}" "$@"; }

# click_object FILTER…: a click in the middle of the first shown object the filters match.
click_object() {
  local x y w h
  read -r x y w h <<<"$(a11y find "$@" | head -n 1 | cut -f5)"
  [ -n "$h" ] || return 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2)); sleep 0.1
  xdotool click 1
}

start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  sleep 0.5
}

# start_dbus: a private session bus for this test (exports DBUS_SESSION_BUS_ADDRESS).
start_dbus() {
  local out; out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  E2E_PIDS+=($(echo "$out" | sed -n 2p))
}

# start_app [args…]: starts the program in the background, its output in $E2E_HOME/app.log.
start_app() {
  "$VANTOREL_BIN" "$@" >"$E2E_HOME/app.log" 2>&1 &
  APP_PID=$!
  E2E_PIDS+=($APP_PID)
}

# wait_for COMMAND…: retries until the command succeeds, for up to $WAIT_SECONDS
# ($E2E_WAIT_SECONDS unless a caller sets it).
wait_for() {
  local deadline=$((SECONDS + ${WAIT_SECONDS:-$E2E_WAIT_SECONDS}))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

app_log_has() { grep -q -- "$1" "$E2E_HOME/app.log"; }

# wait_window NAME: the id of a visible window whose name matches.
wait_window() {
  local id=""
  local deadline=$((SECONDS + ${WAIT_SECONDS:-$E2E_WAIT_SECONDS}))
  while [ -z "$id" ]; do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
  echo "$id"
}

# visible_window NAME: the id of a visible window whose whole name is NAME; empty when none.
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible_window "$1")" ]; }
gone() { ! shown "$1"; }
overlay_shown() { shown "Screenshot Selection"; }
overlay_gone() { ! overlay_shown; }
# The AI conversation panel.
panel_window() { visible_window "AI Explain"; }
panel_shown() { [ -n "$(panel_window)" ]; }

# window_geometry ID: X Y W H of a window on the root. (xwininfo without an id would wait for
# a click.)
window_geometry() {
  [ -n "$1" ] || return 1
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
}

# stable_geometry ID: X Y W H of a window once it has kept them for half a second (a panel grows
# with its text; a moved window settles); waits for that up to the usual deadline.
stable_geometry() {
  local before after
  local deadline=$((SECONDS + ${WAIT_SECONDS:-$E2E_WAIT_SECONDS}))
  before=$(window_geometry "$1") || return 1
  while :; do
    sleep 0.5
    after=$(window_geometry "$1") || return 1
    [ "$before" = "$after" ] && break
    [ $SECONDS -ge $deadline ] && return 1
    before=$after
  done
  echo "$after"
}

# start_keyring: an unlocked GNOME keyring on the test's session bus (start_dbus first).
start_keyring() {
  printf 'vantorel-e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$E2E_HOME/keyring.log" 2>&1 &
  E2E_PIDS+=($!)
}

# signed_in_keyring HELPER TOKEN: a private session bus and keyring holding TOKEN as the
# hosted AI service's sign-in token, stored by the capture_ocr_helper at HELPER.
signed_in_keyring() {
  note "a private session bus with an unlocked keyring holding the sign-in token"
  start_dbus
  start_keyring
  wait_for "$1" store-token "$2" || { cat "$E2E_HOME/keyring.log" >&2; fail "the token could not be stored"; }
}

# start_stub NAME SCRIPT: the scripted HTTP stub ($STUB) answering from SCRIPT; its requests go
# to $E2E_HOME/NAME.jsonl, its output to NAME.log. Sets STUB_PORT (not printed: a command
# substitution would start the stub in a subshell, out of reach of the clean-up).
start_stub() {
  "$STUB" --script "$2" --log "$E2E_HOME/$1.jsonl" >"$E2E_HOME/$1.log" 2>&1 &
  E2E_PIDS+=($!)
  wait_for grep -q '^listening ' "$E2E_HOME/$1.log" || fail "the $1 stub did not start"
  STUB_PORT=$(sed -n 's/^listening //p' "$E2E_HOME/$1.log")
}

# show_text X Y W H TEXT: the test's $HELPER shows TEXT large, black on white, in a window at
# (X, Y) of the root window.
show_text() {
  "$HELPER" show "$@" >"$E2E_HOME/text.log" 2>&1 &
  E2E_PIDS+=($!)
  wait_for grep -q shown "$E2E_HOME/text.log" || fail "the text window did not show"
}

# start_app_launched [args…]: start_app, then waits until the program has started up (its hot
# keys registered, its menus built).
start_app_launched() {
  start_app "$@"
  wait_for app_log_has "Startup performed" || { cat "$E2E_HOME/app.log" >&2; fail "the program did not start"; }
}

# stop_app: SIGTERM, then waits until the program has ended; fails on a sanitizer report.
stop_app() {
  kill -TERM "$APP_PID"
  wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
  if grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log"; then
    cat "$E2E_HOME/app.log" >&2
    fail "sanitizer report"
  fi
  return 0
}

# open_capture X Y: the capture hot key with the pointer at (X, Y); waits for the overlay.
open_capture() {
  xdotool mousemove "$1" "$2"
  xdotool key super+shift+s
  wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "the capture hot key opened no capture"; }
  sleep 0.3
}

# open_explain X Y: the explain hot key with the pointer at (X, Y); waits for the overlay.
open_explain() {
  xdotool mousemove "$1" "$2"
  xdotool key super+shift+a
  wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "the explain hot key opened no capture"; }
  sleep 0.3
}

# select_region X1 Y1 X2 Y2 [SETTLE]: a left-button drag from (X1, Y1) to (X2, Y2) through the
# middle, then SETTLE seconds (0.5) for the toolbar to show.
select_region() {
  local x1=$1 y1=$2 x2=$3 y2=$4
  xdotool mousemove "$x1" "$y1"; sleep 0.1
  xdotool mousedown 1; sleep 0.1
  xdotool mousemove $(((x1 + x2) / 2)) $(((y1 + y2) / 2)); sleep 0.1
  xdotool mousemove "$x2" "$y2"; sleep 0.1
  xdotool mouseup 1; sleep "${5:-0.5}"
}

# The program's icon window inside the tray host's panel.
tray_icon() {
  local panel
  for panel in $(xdotool search --name '^panel$' 2>/dev/null); do
    xwininfo -tree -id "$panel" | awk '/"Vantorel": \("vantorel" "Vantorel"\)/ {print $1; exit}'
  done | head -n 1
}
tray_icon_shown() { [ -n "$(tray_icon)" ]; }

# install_in_prefix: runs the program from a temporary installation prefix (<prefix>/bin/vantorel
# beside <prefix>/share/vantorel), where it counts as installed and shows the first-launch guide.
# The program's module, its text recognition helper and verification helper go where an
# installation keeps them.
install_in_prefix() {
  local built part
  built=$(dirname "$VANTOREL_BIN")
  PREFIX=$E2E_HOME/prefix
  mkdir -p "$PREFIX/bin" "$PREFIX/share/vantorel" "$PREFIX/libexec/vantorel"
  cp "$VANTOREL_BIN" "$PREFIX/bin/vantorel"
  for part in vantorel-app.so vantorel-ocr-helper vantorel-verification-helper; do
    [ -e "$built/$part" ] || fail "no $part beside the program in $built"
    cp "$built/$part" "$PREFIX/libexec/vantorel/"
  done
  VANTOREL_BIN=$PREFIX/bin/vantorel
}

# copy_panel_text TITLE: once the result panel titled TITLE has kept its size for a moment
# (its height follows the text), clicks its copy button and prints the clipboard's text. A
# click beside the panel would land on the capture and start a new selection.
copy_panel_text() {
  local panel before after px py pw ph
  panel=$(visible_window "$1")
  before=$(window_geometry "$panel") || return 1
  sleep 0.4
  after=$(window_geometry "$panel") || return 1
  [ "$before" = "$after" ] || return 1
  read -r px py pw ph <<<"$after"
  xdotool mousemove $((px + pw - 26)) $((py + ph - 28)); sleep 0.2
  [ "$(window_geometry "$panel")" = "$after" ] || return 1
  xdotool click 1; sleep 0.3
  timeout 5 xclip -selection clipboard -o
}
