#!/usr/bin/env bash
# Text recognition with a text recognition helper that stops: a window shows a line of large
# text, a capture selects it, the pointer rests on Extract Text (which warms the helper up), and
# once the warm-up has left the helper idle it is
# stopped with SIGSTOP. Extract Text then ends with the recognition error instead of waiting
# for ever, and the stopped helper is ended; the next Extract Text reads the line with a new
# helper. Then that helper is stopped too, Extract Text asked again, and SIGTERM ends the
# program within a few seconds, leaving no helper behind.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
export LANGUAGE=en LC_ALL=C.UTF-8
TEXT="Vantorel reads text"
FAILED="Text recognition failed. Please try again."
# A generous bound for the end after SIGTERM (the program's own goal is 2 s), for a loaded machine.
QUIT_SECONDS=10

start_xvfb 1280x800
paint_root
start_trayer
show_text 240 200 640 140 "$TEXT"
start_a11y
start_app_launched

# helper_pid: the program's text recognition helper, if one runs.
helper_pid() { pgrep -P "$APP_PID" -f vantorel-ocr-helper | head -n 1; }
helper_runs() { [ -n "$(helper_pid)" ]; }
# processor_ticks PID: the user and system time the process has used.
processor_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# helper_idle PID: the helper used no processor time for 3 s (its warm-up or reading is over).
helper_idle() {
  local before after
  before=$(processor_ticks "$1") || return 1
  sleep 3
  after=$(processor_ticks "$1") || return 1
  [ "$before" = "$after" ]
}
# stop_idle_helper: waits until a helper runs and is idle, stops it, and prints its id.
stop_idle_helper() {
  local pid
  wait_for helper_runs || fail "no text recognition helper was started"
  pid=$(helper_pid)
  WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for helper_idle "$pid" || fail "the helper never fell idle"
  kill -STOP "$pid"
  echo "$pid"
}
ended() { [ ! -e "/proc/$1" ]; }
panel_text() { a11y text window="$1" role=text; }
panel_shows() { [ "$(panel_text "$1" 2>/dev/null)" = "$2" ]; }

open_capture 640 400
select_region 230 190 890 350
wait_for shown "Screenshot Toolbar" || fail "no capture toolbar"

note "Extract Text with the helper stopped ends with the recognition error"
# Pointing at Extract Text (x 363 to 393, y 2 to 34 within the toolbar) starts the helper.
read -r TB_X TB_Y _ _ <<<"$(window_geometry "$(visible_window "Screenshot Toolbar")")"
xdotool mousemove $((TB_X + 377)) $((TB_Y + 18)); sleep 0.1
xdotool mousemove $((TB_X + 378)) $((TB_Y + 18))
stopped=$(stop_idle_helper)
a11y press window="Screenshot Toolbar" name~='^Extract Text' || fail "no OCR button on the toolbar"
wait_for shown "Extract Text" || { cat "$E2E_HOME/app.log" >&2; fail "no OCR result panel"; }
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for panel_shows "Extract Text" "$FAILED" || {
  cat "$E2E_HOME/app.log" >&2
  fail "the reading did not end with the error but shows \"$(panel_text "Extract Text" 2>&1)\""
}
wait_for ended "$stopped" || fail "the stopped helper $stopped was left behind"

note "the next Extract Text reads the line with a new helper"
a11y press window="Screenshot Toolbar" name~='^Extract Text' || fail "no OCR button on the toolbar"
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for panel_shows "Extract Text" "$TEXT" || {
  cat "$E2E_HOME/app.log" >&2
  fail "the second reading did not show \"$TEXT\" but \"$(panel_text "Extract Text" 2>&1)\""
}

note "SIGTERM during a reading on a stopped helper ends the program"
stopped=$(stop_idle_helper)
a11y press window="Screenshot Toolbar" name~='^Extract Text' || fail "no OCR button on the toolbar"
wait_for panel_shows "Extract Text" "Recognizing the text in this capture…" || fail "the third reading did not begin"
kill -TERM "$APP_PID"
WAIT_SECONDS=$QUIT_SECONDS wait_for eval '! kill -0 "$APP_PID"' || fail "the program was still running $QUIT_SECONDS s after SIGTERM"
wait_for ended "$stopped" || fail "the stopped helper $stopped outlived the program"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
