#!/usr/bin/env bash
# Global hot keys on a real X server: a registered hot key fires once per press, also when the
# keys are held; a combination another client has grabbed is refused, and the shortcut
# controller moves a taken standard shortcut to the next modifier set.
source "$E2E_LIB"
e2e_setup
start_xvfb 1280x800
PROBE=${HOTKEY_PROBE:?the hotkey_probe program}
export QT_LOGGING_RULES="com.vantorel.platform.hotkeys.debug=true"

# X keycodes and modifier masks of the Xvfb keymap: S is 39; Shift 0x1, Control 0x4, Super 0x40.
readonly X_S=39 X_SHIFT_SUPER=0x41 X_SHIFT_CONTROL_SUPER=0x45

PROBE_PID=""
start_probe() { # start_probe OUTPUT ARGS…
  local out=$1; shift
  "$PROBE" "$@" >"$out" 2>"$out.err" &
  PROBE_PID=$!
  E2E_PIDS+=($PROBE_PID)
}
stop_probe() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
lines() { grep -c -x -- "$2" "$1" 2>/dev/null || true; }
has_lines() { [ "$(lines "$1" "$2")" -ge "$3" ]; }
expect_line() { grep -q -x -- "$2" "$1" || fail "expected \"$2\" in $1: $(cat "$1" "$1.err")"; }

# 0. Menu key equivalents come from the server's keyboard layout (Z, minus, grave and A keys).
keys=$("$PROBE" keys 6 27 50 0 | paste -sd'|')
[ "$keys" = "z [z,z]|- [-,-]|\` [\`,\`]|a [a,a]" ] || fail "key equivalents: $keys"

# 1. One press, one action; held down for a second, still one action. Meta+Shift+D is a marker:
#    once the probe has seen it, every key pressed before it has been handled.
out=$E2E_HOME/hotkey
start_probe "$out" hotkey 1 0x60000 2 0x60000   # Meta+Shift+S, marker Meta+Shift+D
wait_for grep -q . "$out" || fail "probe did not start: $(cat "$out.err")"
expect_line "$out" registered
grep -qx "marker refused" "$out" && fail "the marker hot key was refused"
hotkey_pid=$PROBE_PID
marker_seen() { # marker_seen N: waits until the probe has printed "marker" N times
  wait_for has_lines "$out" marker "$1" || fail "the marker hot key did not fire"
}

xdotool key super+shift+s
wait_for has_lines "$out" fired 1 || fail "the hot key did not fire"
xdotool key super+shift+d
marker_seen 1
[ "$(lines "$out" fired)" -eq 1 ] || fail "one press fired $(lines "$out" fired) times"

xdotool keydown super+shift+s; sleep 1; xdotool keyup super+shift+s
wait_for has_lines "$out" fired 2 || fail "the held hot key did not fire"
xdotool key super+shift+d
marker_seen 2
[ "$(lines "$out" fired)" -eq 2 ] || fail "holding the keys fired $(($(lines "$out" fired) - 1)) times"
grep -q "auto-repeat ignored" "$out.err" || fail "the server sent no repeats while the keys were held"

# A second registration of the same combination in another process is refused.
start_probe "$E2E_HOME/second" hotkey 1 0x60000
wait_for grep -q . "$E2E_HOME/second" || fail "second probe did not start"
expect_line "$E2E_HOME/second" refused
stop_probe "$PROBE_PID"
stop_probe "$hotkey_pid"

# 2. Another client holds Meta+Shift+S: the registration is refused, and the controller moves
#    capture to Meta+Ctrl+Shift+S, which then starts a capture.
start_probe "$E2E_HOME/grab" grab $X_S $X_SHIFT_SUPER
wait_for grep -q . "$E2E_HOME/grab" || fail "grabber did not start"
expect_line "$E2E_HOME/grab" grabbed
grab_pid=$PROBE_PID

start_probe "$E2E_HOME/refused" hotkey 1 0x60000
wait_for grep -q . "$E2E_HOME/refused" || fail "probe did not start"
expect_line "$E2E_HOME/refused" refused
stop_probe "$PROBE_PID"

out=$E2E_HOME/controller
start_probe "$out" controller
wait_for grep -q "^explain: " "$out" || fail "controller did not start: $(cat "$out.err")"
expect_line "$out" "failed: capture"
expect_line "$out" "after repair failed: "
expect_line "$out" "capture: Meta+Ctrl+Shift+S"
expect_line "$out" "explain: Meta+Shift+A"
xdotool key ctrl+super+shift+s
wait_for has_lines "$out" "pressed capture" 1 || fail "the repaired capture hot key did not fire"
xdotool key super+shift+a
wait_for has_lines "$out" "pressed explain" 1 || fail "the explain hot key did not fire"
xdotool key super+shift+s
# Explain pressed after it is the marker: once it has fired again, the key before it was handled.
xdotool key super+shift+a
wait_for has_lines "$out" "pressed explain" 2 || fail "the explain hot key did not fire again"
[ "$(lines "$out" "pressed capture")" -eq 1 ] || fail "the combination held by the other client started a capture"
stop_probe "$PROBE_PID"

# The repair was saved: the next launch registers it without repairing again.
start_probe "$out.next" controller
wait_for grep -q "^explain: " "$out.next" || fail "controller did not start again"
expect_line "$out.next" "failed: "
expect_line "$out.next" "capture: Meta+Ctrl+Shift+S"
stop_probe "$PROBE_PID"
stop_probe "$grab_pid"

# 3. With the first fallback taken too, capture moves to Ctrl+Alt+Shift+S.
export XDG_CONFIG_HOME=$E2E_HOME/config-2
mkdir -p "$XDG_CONFIG_HOME"
start_probe "$E2E_HOME/grab-2" grab $X_S $X_SHIFT_SUPER $X_S $X_SHIFT_CONTROL_SUPER
wait_for grep -q . "$E2E_HOME/grab-2" || fail "grabber did not start"
expect_line "$E2E_HOME/grab-2" grabbed

out=$E2E_HOME/controller-2
start_probe "$out" controller
wait_for grep -q "^explain: " "$out" || fail "controller did not start: $(cat "$out.err")"
expect_line "$out" "failed: capture"
expect_line "$out" "capture: Ctrl+Alt+Shift+S"
xdotool key ctrl+alt+shift+s
wait_for has_lines "$out" "pressed capture" 1 || fail "the second fallback did not fire"
note "hot keys: all checks passed"
