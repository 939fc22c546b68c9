#!/usr/bin/env bash
# The real program in a headless KDE Plasma 5.27 session (KWin with two virtual outputs of
# 1920x1080, Virtual-1 at scale 2 set with kscreen-doctor), as an XWayland client capturing
# through KWin's screenshot service. The program is installed into a prefix with
# `cmake --install --prefix`, as scripts/run installs it, and runs from there; the desktop entry
# that install wrote goes unchanged into the session user's data folder, so that KWin serves it:
#  1. the capture hot key is a shortcut of KDE's global shortcut service: the component
#     "vantorel" has the action "capture" with the program's default key, Meta+Shift+S;
#  2. pressing that shortcut through the service (headless KWin has no input devices to type
#     it with) opens one "Screenshot Selection" overlay per output, each covering its output
#     (in X pixels: KWin lays XWayland out at scale 2, so Virtual-0 is 3840x2160 of them);
#  3. the capture read each output from KWin at its native resolution (the program's log
#     names the output, the size KWin sent and the scale).
# Windows are read through the program's accessibility tree. Skips (77) when the machine cannot
# run the session (not root, packages missing, KWin does not start).
source "$E2E_LIB"
KDE_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$KDE_LIB_DIR/kde-desktop.sh"
kde_requirements
e2e_setup
kde_start

OVERLAY="Screenshot Selection"
app_log() { cat "$DESKTOP_SCRATCH/app.log"; }
kwin_log_tail() { tail -n 20 "$DESKTOP_SCRATCH/kwin.log"; }
# The overlays as the accessibility tree shows them: where each starts (x y). Qt 6.4 gives the
# extents' position in X pixels but their size divided by the interface scale, so the sizes are
# read from the overlays' X windows (x y w h each).
overlay_origins() { windows_named "$OVERLAY" | awk '{print $1, $2}' | paste -sd'|'; }
overlay_windows() {
  local id
  for id in $(as_user xdotool search --onlyvisible --name "^$OVERLAY\$" 2>/dev/null); do
    as_user xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}'
  done | sort | paste -sd'|'
}
one_overlay_per_output() { [ "$(overlay_origins)" = "$MONITOR_ORIGINS" ] && [ "$(overlay_windows)" = "$MONITORS" ]; }

note "the program installed into a prefix, its desktop entry in the user's data folder"
kde_install_entry

# The outputs as Xwayland shows them to X clients (x y w h each): KWin lays XWayland out at its
# largest output scale, so the scale-1 output is 3840x2160 X pixels and the scale-2 one 1920x1080.
x_monitors() { as_user xrandr --listmonitors | awk 'NR > 1 {split($3, g, /[x+]/); sub(/\/.*/, "", g[1]); sub(/\/.*/, "", g[2]); print g[3], g[4], g[1], g[2]}' | sort; }
MONITORS=$(x_monitors | paste -sd'|')
note "Xwayland's monitors: $MONITORS"
[ "$(x_monitors | wc -l)" -eq 2 ] || fail "Xwayland shows $MONITORS, not two outputs"
MONITOR_ORIGINS=$(x_monitors | awk '{print $1, $2}' | paste -sd'|')

note "the program"
kde_start_app

note "1. the capture shortcut in KDE's global shortcut service"
wait_for kde_capture_registered \
  || { app_log >&2; fail "the service has no capture shortcut on $CAPTURE_KEY: $(kga show vantorel capture 2>&1)"; }
kga show vantorel capture >&2

note "2. the shortcut pressed through the service opens one overlay per output"
windows_named "$OVERLAY" | grep -q . && fail "an overlay shows before the shortcut"
kga invoke vantorel capture >/dev/null || fail "the service did not press the shortcut"
wait_for grep -q "Shortcut capture pressed" "$DESKTOP_SCRATCH/app.log" \
  || { app_log >&2; fail "the program did not hear the shortcut"; }
wait_for one_overlay_per_output \
  || { app_log >&2; ua11y dump >&2; fail "the shortcut opened overlays at [$(overlay_origins)] with X windows [$(overlay_windows)], not one overlay per output [$MONITORS]"; }

note "3. each output read from KWin at its own resolution"
for expected in "Virtual-0: 1920x1080 at scale 1" "Virtual-1: 1920x1080 at scale 2"; do
  grep -q "KWin captured output $expected\$" "$DESKTOP_SCRATCH/app.log" \
    || { app_log >&2; kwin_log_tail >&2; fail "no capture of $expected from KWin"; }
done

note "the program ends cleanly"
kill -TERM "$APP_PID"
wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
if grep -q "ERROR: AddressSanitizer\|runtime error" "$DESKTOP_SCRATCH/app.log"; then app_log >&2; fail "sanitizer report"; fi
echo "PASS"
