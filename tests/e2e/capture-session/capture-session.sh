#!/usr/bin/env bash
# A capture session on two monitors, driven like a person would: drag a selection, move it,
# resize it by a corner dragged past the opposite corner, draw a rectangle (R) and an arrow (A),
# type a text (T), undo once (Ctrl+Z), then Esc until the session ends. The driver reports the
# session's state as JSON lines; every step is checked there. At the end no window is left.
# With CAPTURE_SESSION_SCREENSHOT set, a screenshot of the annotated selection goes there.
source "$E2E_LIB"
e2e_setup
DRIVER=${CAPTURE_SESSION_DRIVER:?}
STATE=$E2E_HOME/state.jsonl

# Two 800 × 600 monitors side by side; the model's y is 600 − the X root's y.
start_xvfb 1600x600x24
split_monitors 800 800 600
paint_root
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 2" ] || fail "two monitors expected"
xdotool mousemove 400 300

"$DRIVER" >"$STATE" 2>"$E2E_HOME/driver.log" &
DRIVER_PID=$!
E2E_PIDS+=($DRIVER_PID)

# expect_state DESCRIPTION PYTHON-CONDITION: waits until the last reported state `s` meets it.
expect_state() {
  local what=$1 condition=$2
  local deadline=$((SECONDS + E2E_WAIT_SECONDS))
  until python3 - "$STATE" "$condition" <<'PY' 2>/dev/null
import json, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if '"selection"' in l]
s = json.loads(lines[-1])
sel = s["selection"]
notes = s["annotations"]
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
  do
    if [ $SECONDS -ge $deadline ]; then
      echo "last states:" >&2; tail -n 3 "$STATE" >&2; cat "$E2E_HOME/driver.log" >&2
      fail "$what"
    fi
    sleep 0.1
  done
  note "ok: $what"
}

drag() { select_region "$1" "$2" "$3" "$4" 0.2; }  # drag X1 Y1 X2 Y2 (root coordinates)

overlay_windows() { xdotool search --onlyvisible --pid "$DRIVER_PID" 2>/dev/null | wc -l; }

expect_state "the session starts with no selection" 'not sel["valid"] and not s["ended"]'
wait_for test "$(overlay_windows)" -ge 2 || fail "no overlay windows"
note "visible windows of the session: $(overlay_windows)"

drag 60 60 200 160
expect_state "a dragged selection" 'sel["valid"] and (sel["x"], sel["y"], sel["w"], sel["h"]) == (60, 440, 140, 100)'

drag 130 110 150 130
expect_state "the selection moved" '(sel["x"], sel["y"], sel["w"], sel["h"]) == (80, 420, 140, 100)'

# The top-left corner (80, 80 on the root) dragged past the bottom-right corner (220, 180).
drag 80 80 760 560
expect_state "resized past the opposite corner" '(sel["x"], sel["y"], sel["w"], sel["h"]) == (220, 40, 540, 380)'

xdotool key r
expect_state "R chooses the rectangle" 's["tool"] == "rectangle"'
drag 260 220 420 330
expect_state "a rectangle" 'len(notes) == 1 and notes[0]["tool"] == "rectangle" and notes[0]["bounds"] == [260, 270, 160, 110]'

xdotool key a
expect_state "A chooses the arrow" 's["tool"] == "arrow"'
drag 470 230 700 420
expect_state "an arrow" 'len(notes) == 2 and notes[1]["tool"] == "arrow" and notes[1]["points"] == [[470, 370], [700, 180]]'

xdotool key t
expect_state "T chooses the text tool" 's["tool"] == "text"'
xdotool mousemove 280 480 click 1
expect_state "a text editor opens" 's["editing"]'
sleep 0.2
xdotool type --delay 50 "Vantorel"
xdotool key Return
expect_state "the typed text is kept" 'len(notes) == 3 and notes[2]["tool"] == "text" and notes[2]["text"] == "Vantorel" and not s["editing"]'

if [ -n "${CAPTURE_SESSION_SCREENSHOT:-}" ]; then
  xdotool mousemove 700 300
  sleep 0.5
  import -window root "$CAPTURE_SESSION_SCREENSHOT"
  note "screenshot in $CAPTURE_SESSION_SCREENSHOT"
fi

xdotool key ctrl+z
expect_state "Ctrl+Z takes the text back" 'len(notes) == 2 and s["tool"] == "text"'

for _ in 1 2 3 4 5; do
  grep -q '"ended":true' "$STATE" && break
  xdotool key Escape
  sleep 0.3
done
expect_state "Esc ends the session" 's["ended"]'

wait_for test "$(overlay_windows)" -eq 0 || fail "windows left after the session ended: $(overlay_windows)"
kill -0 "$DRIVER_PID" 2>/dev/null || fail "the driver exited early"
note "all windows gone"
echo "PASS"
