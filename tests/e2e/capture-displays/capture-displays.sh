#!/usr/bin/env bash
# Captures two monitors of different sizes (and, in a second run, of different scales) under
# Xvfb and checks the snapshots; then copies a 4K image and reads it back with xclip as PNG and
# as TIFF.
source "$E2E_LIB"
e2e_setup
HELPER=${CAPTURE_HELPER:?}

# -noreset: without a client connected, Xvfb would reset and forget the monitors set below.
start_xvfb 3200x1200x24 -noreset
# Two monitors side by side: 1920 × 1080 (primary, holding the framebuffer's output) and a
# taller 1280 × 1200 to its right, so that the model's y axis has to account for the heights.
xrandr --setmonitor VIRT-0 1920/300x1080/200+0+0 screen >/dev/null
xrandr --setmonitor VIRT-1 1280/300x1200/200+1920+0 none >/dev/null
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 2" ] || fail "two monitors expected: $(xrandr --listmonitors)"
xdotool mousemove 960 540

note "two screens at scale 1"
"$HELPER" capture >"$E2E_HOME/capture1.log" 2>&1 || { cat "$E2E_HOME/capture1.log"; fail "capture at scale 1"; }
cat "$E2E_HOME/capture1.log"
grep -q "screen 0 VIRT-0 id [0-9]* frame (0, 0, 1920, 1080) image 1920x1080 scale 1" "$E2E_HOME/capture1.log" || fail "primary snapshot"
grep -q "screen 1 VIRT-1 id [0-9]* frame (1920, -120, 1280, 1200) image 1280x1200 scale 1" "$E2E_HOME/capture1.log" || fail "second snapshot"

note "the primary screen at scale 2"
QT_SCREEN_SCALE_FACTORS="VIRT-0=2;VIRT-1=1" "$HELPER" capture >"$E2E_HOME/capture2.log" 2>&1 \
  || { cat "$E2E_HOME/capture2.log"; fail "capture at scale 2"; }
cat "$E2E_HOME/capture2.log"
grep -q "screen 0 VIRT-0 id [0-9]* frame (0, 0, 960, 540) image 1920x1080 scale 2" "$E2E_HOME/capture2.log" || fail "scaled primary snapshot"
grep -q "screen 1 VIRT-1 id [0-9]* frame (1920, -660, 1280, 1200) image 1280x1200 scale 1" "$E2E_HOME/capture2.log" || fail "second snapshot beside a scaled primary"

note "a Wayland session refuses capture"
WAYLAND_DISPLAY=wayland-e2e "$HELPER" refused || fail "capture under Wayland was not refused"

note "a server without shared memory: the plain GetImage request"
start_xvfb 1600x900x24 -noreset -extension MIT-SHM
xdpyinfo | grep -q MIT-SHM && fail "MIT-SHM is still there"
"$HELPER" capture >"$E2E_HOME/capture3.log" 2>&1 || { cat "$E2E_HOME/capture3.log"; fail "capture without MIT-SHM"; }
cat "$E2E_HOME/capture3.log"
grep -q "screen 0 [^ ]* id [0-9]* frame (0, 0, 1600, 900) image 1600x900 scale 1" "$E2E_HOME/capture3.log" || fail "snapshot without MIT-SHM"

note "clipboard"
"$HELPER" clipboard "$E2E_HOME/reference.png" >"$E2E_HOME/clipboard.log" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -q ready "$E2E_HOME/clipboard.log" || { cat "$E2E_HOME/clipboard.log"; fail "the helper did not write the clipboard"; }
targets=$(xclip -selection clipboard -t TARGETS -o)
echo "$targets"
grep -qx "image/png" <<<"$targets" || fail "no image/png target"
grep -qx "image/tiff" <<<"$targets" || fail "no image/tiff target"
xclip -selection clipboard -t image/png -o >"$E2E_HOME/pasted.png"
xclip -selection clipboard -t image/tiff -o >"$E2E_HOME/pasted.tiff"
"$HELPER" compare "$E2E_HOME/reference.png" "$E2E_HOME/pasted.png" || fail "PNG differs"
"$HELPER" compare "$E2E_HOME/reference.png" "$E2E_HOME/pasted.tiff" || fail "TIFF differs"
tiff_size=$(stat -c %s "$E2E_HOME/pasted.tiff")
note "TIFF of the 4K image: $tiff_size bytes"
# Uncompressed, 3840 × 2160 × 4 bytes would be about 33 MB.
[ "$tiff_size" -lt 5000000 ] || fail "the TIFF is not compressed ($tiff_size bytes)"
echo "PASS"
