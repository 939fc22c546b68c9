#!/usr/bin/env bash
# Inside the headless sway session (two outputs, the second at scale 2): the program with the
# binding lines of its settings window in sway's configuration, as the README has users add
# them; then BENCH_PRESSES + 1 presses of the capture hot key on the virtual keyboard, each timed
# from just before the key is sent until sway has mapped a full-screen overlay on each output
# (sway-overlay-watch.py), each overlay closed again by the hot key; then the bare capture
# (wayland_capture_bench) in the same session.
source "$E2E_LIB"
source "$(dirname "$E2E_LIB")/wayland-sway/sway-desktop.sh"
source "$BENCH_DIR/desktops/bench-lib.sh"
fail() { echo "FAIL: $*" >&2; sway_show_logs; exit 1; }
trap e2e_cleanup EXIT
readonly GOAL_MS=150 HOT_KEY=super+shift+s

sway_start
sway_input_start
export "${APP_LOG_ENV[@]}"
sway_start_app
sway_note_bindings
sway_add_bindings
grep -q "^bindsym Shift+Mod4+s exec .* --capture\$" <<<"$SWAY_BINDINGS" \
  || fail "no binding of Super+Shift+S to the capture among: $SWAY_BINDINGS"

mkdir -p "$HOME/.bench"
WATCH=$HOME/.bench/watch.log
python3 "$BENCH_DIR/desktops/sway-overlay-watch.py" "$APP_PID" 2 >"$WATCH" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -qx ready "$WATCH" || fail "the overlay watcher did not start: $(cat "$WATCH")"
home_files "$HOME" >"$HOME/.bench/home-before"

note "$((BENCH_PRESSES + 1)) presses of the capture hot key"
first="" latencies=() heard=() after=()
for press in $(seq 1 $((BENCH_PRESSES + 1))); do
  sent=$EPOCHREALTIME
  input "key $HOT_KEY"
  wait_for overlay_on_each_output || fail "press $press opened no overlay on each output (overlays on: $(overlays | tr '\n' ' '))"
  wait_for watched_time "$WATCH" "$press" 2 || fail "sway reported no overlays for press $press: $(cat "$WATCH")"
  ms=$(ms_between "$sent" "$(watched_time "$WATCH" "$press" 2)")
  note "press $press: $ms ms"
  if [ -z "$first" ]; then first=$ms; else
    latencies+=("$ms")
    request=$(logged_after "$E2E_HOME/app.log" "Action capture requested by another launch" "$sent") \
      || fail "the program logged no capture request for press $press"
    heard+=("$(ms_between "$sent" "$request")") after+=("$(ms_between "$request" "$(watched_time "$WATCH" "$press" 2)")")
  fi
  # The hot key again closes a plain capture.
  input "key $HOT_KEY"
  wait_for no_overlay || fail "the hot key did not close the capture of press $press"
  wait_for watched_time "$WATCH" "$press" 0 || fail "sway reported no closing for press $press"
  # A pause, as between a user's captures: back to back, a press would also time the clean-up
  # of the capture before.
  sleep "$BENCH_PAUSE_SECONDS"
done

note "the bare capture in the same session"
bare=$(QT_QPA_PLATFORM=wayland "$WAYLAND_CAPTURE_BENCH" "$BENCH_PRESSES" 2>&1) || fail "wayland_capture_bench failed: $bare"
note "$bare"

echo "  session: sway (wlroots screencopy per output), two outputs (1920x1080 at scale 1, 2560x1440 at scale 2)"
row "hot key -> overlay on each output (mapped)" "$(printf '%s\n' "${latencies[@]}" | stats)" "$GOAL_MS"
load_note 2
row "  hot key -> the program hears it (its log)" "$(printf '%s\n' "${heard[@]}" | stats)"
row "  heard -> overlay on each output" "$(printf '%s\n' "${after[@]}" | stats)"
step_rows "$E2E_HOME/app.log" "Action capture requested by another launch"
echo "  first press, not counted: $first ms"
capture_bench_row "$bare"
files_row "$HOME/.bench/home-before" "$HOME"
echo "  dialogs: none possible (screencopy asks nothing); every press opened its overlays unanswered"
stop_app
