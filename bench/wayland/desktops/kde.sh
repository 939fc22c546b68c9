#!/usr/bin/env bash
# The KDE part of overlay-latency.sh, in the KDE end-to-end test's session
# (tests/e2e/wayland-kde/kde-desktop.sh: KWin with two virtual outputs, Virtual-1 at scale 2).
# The program, an XWayland client with its desktop entry installed, captures through KWin's
# screenshot service; the hot key is typed through KWin's fake input (kde_fake_input, as the KDE
# end-to-end test types), and KDE's global shortcut service passes it on; "shown" is both
# overlays' X windows viewable (x-overlay-watch.py: the map events, confirmed by polls). The bare
# capture runs with a desktop entry of its own, as KWin serves only programs that have one. Exit
# status 77: KDE cannot run here, or kde_fake_input was not built.
source "$E2E_LIB"
source "$VANTOREL_SOURCE_DIR/tests/e2e/wayland-kde/kde-desktop.sh"
source "$BENCH_DIR/desktops/bench-lib.sh"
readonly GOAL_MS=1000 OVERLAY="Screenshot Selection"
kde_requirements
kde_input_requirements
e2e_setup
kde_start
app_log() { cat "$DESKTOP_SCRATCH/app.log"; }

kde_install_entry
# The bare capture's own entry, beside the program's.
applications=$DESKTOP_HOME/.local/share/applications
sed "s|^Exec=.*|Exec=$WAYLAND_CAPTURE_BENCH|; s|^Name=.*|Name=Vantorel capture bench|" \
  "$applications/$APP_ID.desktop" >"$applications/$APP_ID-capture-bench.desktop"
chown -R "$DESKTOP_USER:" "$applications"
as_user kbuildsycoca5 >>"$DESKTOP_SCRATCH/kbuildsycoca5.log" 2>&1 || fail "kbuildsycoca5 failed"
DESKTOP_SESSION_ENV+=("${APP_LOG_ENV[@]}")
kde_start_app
wait_for kde_capture_registered || { app_log >&2; fail "the service has no capture shortcut: $(kga show vantorel capture 2>&1)"; }

# The hot key typed through KWin's fake input, as from a real keyboard: KWin hands it to KDE's
# global shortcut service, which tells the program.
kde_input_start
input "move 960 540"
press_hotkey() {  # sets PRESS_SENT to the moment the key goes to KWin
  PRESS_SENT=$EPOCHREALTIME
  input "key super+shift+s"
}

user_bg overlay-watch /usr/bin/python3 "$BENCH_DIR/desktops/x-overlay-watch.py" "$OVERLAY"
WATCH=$DESKTOP_SCRATCH/overlay-watch.log
wait_for watched_time "$WATCH" 1 0 || fail "the overlay watcher did not start: $(cat "$WATCH")"
home_files "$DESKTOP_HOME" >"$DESKTOP_SCRATCH/home-before"

note "$((BENCH_PRESSES + 1)) presses of the capture shortcut"
# Esc closes each capture: KWin hands every key to the overlay while it holds the keyboard, the
# hot key too.
press_escape() { input "key Escape"; }
time_presses press_hotkey "Shortcut capture pressed" press_escape

bare_capture

press_rows "KDE Plasma (KWin ScreenShot2 per output), outputs Virtual-0 1920x1080 at scale 1, Virtual-1 1920x1080 at scale 2" output
files_row "$DESKTOP_SCRATCH/home-before" "$DESKTOP_HOME"
echo "  dialogs: none possible (KWin serves the program by its desktop entry); every press opened its overlays unanswered"
kill -TERM "$APP_PID"
wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
