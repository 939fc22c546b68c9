#!/usr/bin/env bash
# Text recognition of a capture that mixes scripts, in the real program: a window shows a German
# sentence, a formula and a Japanese sentence. A capture that is only looked at starts no text
# recognition helper; pointing at Extract Text starts it, and closing the capture without
# reading ends it. In the next capture Extract Text reads all three lines, the German one with
# its "ä" and the Japanese one in Japanese.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_OCR_HELPER:?}
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
paint_root
start_trayer

# The three lines: 640 × 180 pixels at (240, 200) of the root window.
"$HELPER" show-mixed 240 200 640 180 >"$E2E_HOME/text.log" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -q shown "$E2E_HOME/text.log" || fail "the text window did not show"

start_a11y
start_app_launched

helper_runs() { pgrep -P "$APP_PID" -f vantorel-ocr-helper >/dev/null; }
helper_gone() { ! helper_runs; }

# toolbar_point DX DY: moves the pointer to (DX, DY) within the capture toolbar.
toolbar_point() {
  local toolbar x y
  toolbar=$(visible_window "Screenshot Toolbar")
  [ -n "$toolbar" ] || fail "no toolbar"
  read -r x y _ _ <<<"$(window_geometry "$toolbar")"
  xdotool mousemove $((x + $1 - 1)) $((y + $2)); sleep 0.1
  xdotool mousemove $((x + $1)) $((y + $2))
}
# Extract Text: x 363 to 393, y 2 to 34 within the toolbar; Copy: x 319 to 349.
OCR_X=378 COPY_X=334 BUTTON_Y=18

note "a capture that is only looked at starts no helper"
open_capture 640 500
select_region 230 190 890 390
wait_for shown "Screenshot Toolbar" || fail "no capture toolbar"
toolbar_point $COPY_X $BUTTON_Y
sleep 1  # a wrong start would have begun by now; nothing to wait for
helper_runs && fail "the text recognition helper started for a capture that did not reach for text"

note "pointing at Extract Text starts the helper; closing the capture without reading ends it"
toolbar_point $OCR_X $BUTTON_Y
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for helper_runs || { cat "$E2E_HOME/app.log" >&2; fail "pointing at Extract Text started no helper"; }
xdotool mousemove 640 500
xdotool key Escape
wait_for overlay_gone || fail "Esc left the capture open"
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for helper_gone || fail "a capture closed without reading left its helper behind"

note "Extract Text reads every line, each in its own language"
open_capture 640 500
select_region 230 190 890 390
wait_for shown "Screenshot Toolbar" || fail "no capture toolbar"
a11y press window="Screenshot Toolbar" name~='^Extract Text' || fail "no OCR button on the toolbar"
wait_for shown "Extract Text" || { cat "$E2E_HOME/app.log" >&2; fail "no OCR result panel"; }
panel_text() { a11y text window="Extract Text" role=text; }
read_done() { local t; t=$(panel_text 2>/dev/null) && [ -n "$t" ] && [[ "$t" != Recognizing* ]]; }
WAIT_SECONDS=$E2E_WORK_WAIT_SECONDS wait_for read_done || fail "the reading did not end"
text=$(panel_text)
note "read: $text"
python3 - "$text" <<'PY' || fail "the panel did not show the three lines but: $text"
import sys
lines = sys.argv[1].split("\n")
assert len(lines) == 3, lines
assert "fährt" in lines[0] and "Uhr" in lines[0], lines[0]
assert "f(x)" in lines[1] and "=" in lines[1], lines[1]
japanese = "東京駅で友達と待ち合わせをします。"
read = lines[2].replace(" ", "")
# At most a tenth of the Japanese characters wrong (edit distance).
previous = list(range(len(read) + 1))
for i, a in enumerate(japanese, 1):
    current = [i]
    for j, b in enumerate(read, 1):
        current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a != b)))
    previous = current
assert previous[-1] <= len(japanese) // 10, (lines[2], previous[-1])
PY

xdotool key Escape
wait_for gone "Extract Text" || fail "Esc left the panel open"
xdotool key Escape
wait_for overlay_gone || fail "the second Esc left the capture open"
kill -0 "$APP_PID" || fail "the program ended"
grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log" && { cat "$E2E_HOME/app.log" >&2; fail "sanitizer report"; }
note "passed"
