#!/usr/bin/env bash
# The GNOME part of overlay-latency.sh, in the GNOME end-to-end test's session
# (tests/e2e/wayland-gnome/gnome-desktop.sh: gnome-shell with Meta-0 1920x1080 at scale 1 and
# Meta-1 2560x1440 at scale 2, the portals, gsd-media-keys). The screenshot permission is stored
# as GNOME stores a user's "Allow"; the program, an XWayland client, captures through the portal.
# The hot key is the custom shortcut the program wrote, typed through mutter's RemoteDesktop;
# "shown" is both overlays' X windows viewable (x-overlay-watch.py: the map events, confirmed by
# polls). Then mutter's screen cast of each monitor (mutter-cast.py) beside the bare portal
# capture. Exit status 77: GNOME cannot run here.
source "$E2E_LIB"
source "$VANTOREL_SOURCE_DIR/tests/e2e/wayland-gnome/gnome-desktop.sh"
source "$BENCH_DIR/desktops/bench-lib.sh"
readonly GOAL_MS=1000 OVERLAY="Screenshot Selection"
gnome_requirements
e2e_setup
gnome_start

as_user flatpak permission-set screenshot screenshot "" yes || fail "flatpak permission-set failed"
DESKTOP_SESSION_ENV+=("${APP_LOG_ENV[@]}")
gnome_start_app
# GNOME has no tray, so the program opens its settings window at start, and mutter gives it the
# focus; as in the end-to-end test, that has to have happened before a capture, or the focus
# would leave the overlays.
wait_for eval '[ -n "$(windows_named Settings)" ]' || { app_log >&2; fail "no settings window at start"; }
wait_for window_has_keyboard Settings || fail "mutter did not focus the settings window: $(keyboard_report Settings)"
gnome_capture_hotkey
gnome_input_start
input "move Meta-0 960 540"

user_bg overlay-watch /usr/bin/python3 "$BENCH_DIR/desktops/x-overlay-watch.py" "$OVERLAY"
WATCH=$DESKTOP_SCRATCH/overlay-watch.log
wait_for watched_time "$WATCH" 1 0 || fail "the overlay watcher did not start: $(cat "$WATCH")"
home_files "$DESKTOP_HOME" >"$DESKTOP_SCRATCH/home-before"

note "$((BENCH_PRESSES + 1)) presses of the capture hot key"
# The time is taken just before the key goes to mutter.
press_timed() { PRESS_SENT=$EPOCHREALTIME; press_hotkey; }
time_presses press_timed "Action capture requested by another launch"

note "capture requests the program logged: $(grep -c "Action capture requested" "$DESKTOP_SCRATCH/app.log"), for $((2 * (BENCH_PRESSES + 1))) presses"
note "mutter's screen cast of each monitor"
# A client gets mutter's streams through PipeWire's session manager, which the session of the
# end-to-end test does not start (its input driver needs only the streams' existence). Without
# Bluetooth, whose monitor needs logind, absent here.
mkdir -p "$DESKTOP_HOME/.config/wireplumber/bluetooth.lua.d"
echo 'bluez_monitor.enabled = false' >"$DESKTOP_HOME/.config/wireplumber/bluetooth.lua.d/51-no-bluetooth.lua"
chown -R "$DESKTOP_USER:" "$DESKTOP_HOME/.config/wireplumber"
user_bg wireplumber wireplumber
wait_for eval 'as_user pw-cli ls Client | grep -q WirePlumber' \
  || fail "WirePlumber did not start: $(tail -n 5 "$DESKTOP_SCRATCH/wireplumber.log")"
user_command timeout 600 /usr/bin/python3 "$BENCH_DIR/desktops/mutter-cast.py" "$BENCH_PRESSES" Meta-0 Meta-1
cast=$("${USER_COMMAND[@]}" 2>&1) || fail "mutter-cast.py failed: $cast"
note "$cast"
cast_stats() { grep '^round ' <<<"$cast" | tail -n +2 | tr ' ' '\n' | sed -n "s/^$1=//p" | stats; }

bare_capture

press_rows "GNOME (portal Screenshot), monitors Meta-0 1920x1080 at scale 1, Meta-1 2560x1440 at scale 2" monitor
row "mutter screen cast, first frame of Meta-0" "$(cast_stats Meta-0)"
row "mutter screen cast, first frame of Meta-1" "$(cast_stats Meta-1)"
row "mutter screen cast, first frames of both" "$(cast_stats all)"
files_row "$DESKTOP_SCRATCH/home-before" "$DESKTOP_HOME"
permission=$(as_user flatpak permissions screenshot screenshot 2>&1 | tail -n 1 | tr -s ' \t' ' ' || true)
echo "  dialogs: every press opened its overlays with no answer given (a permission dialog would hold the capture); stored permission: $permission"
gnome_stop_app
