#!/usr/bin/env bash
# The KDE part of overlay-latency.sh, in the KDE end-to-end test's session
# (tests/e2e/wayland-kde/kde-desktop.sh: KWin with two virtual outputs, Virtual-1 at scale 2).
# The program, an XWayland client with its desktop entry installed, captures through KWin's
# screenshot service; the hot key is its shortcut pressed through KDE's global shortcut service
# (headless KWin has no input devices); "shown" is both overlays' X windows viewable
# (x-overlay-watch.py: the map events, confirmed by polls). The bare capture runs with a desktop
# entry of its own, as KWin serves only programs that have one. Exit status 77: KDE cannot run
# here.
source "$E2E_LIB"
source "$VANTOREL_SOURCE_DIR/tests/e2e/wayland-kde/kde-desktop.sh"
source "$BENCH_DIR/desktops/bench-lib.sh"
readonly GOAL_MS=1000 OVERLAY="Screenshot Selection"
kde_requirements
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

# Presses through one long-lived client of the service, which writes the time just before each.
mkfifo "$DESKTOP_SCRATCH/press"
chmod 666 "$DESKTOP_SCRATCH/press"
user_command /usr/bin/python3 "$KDE_LIB_DIR/kglobalaccel.py" invoke-lines vantorel capture
"${USER_COMMAND[@]}" <"$DESKTOP_SCRATCH/press" >"$DESKTOP_SCRATCH/press.log" 2>&1 &
E2E_PIDS+=($!)
exec 8>"$DESKTOP_SCRATCH/press"
presses_sent=0
press_shortcut() {  # sets PRESS_SENT to the time the client pressed it
  echo press >&8
  presses_sent=$((presses_sent + 1))
  wait_for eval '[ "$(grep -c "^sent " "$DESKTOP_SCRATCH/press.log")" -ge $presses_sent ]' \
    || fail "the shortcut service client stopped: $(tail -n 3 "$DESKTOP_SCRATCH/press.log")"
  PRESS_SENT=$(sed -n "s/^sent //p" "$DESKTOP_SCRATCH/press.log" | sed -n "${presses_sent}p")
}

user_bg overlay-watch /usr/bin/python3 "$BENCH_DIR/desktops/x-overlay-watch.py" "$OVERLAY"
WATCH=$DESKTOP_SCRATCH/overlay-watch.log
wait_for watched_time "$WATCH" 1 0 || fail "the overlay watcher did not start: $(cat "$WATCH")"
home_files "$DESKTOP_HOME" >"$DESKTOP_SCRATCH/home-before"

note "$((BENCH_PRESSES + 1)) presses of the capture shortcut"
time_presses press_shortcut "Shortcut capture pressed"

bare_capture

press_rows "KDE Plasma (KWin ScreenShot2 per output), outputs Virtual-0 1920x1080 at scale 1, Virtual-1 1920x1080 at scale 2" output
files_row "$DESKTOP_SCRATCH/home-before" "$DESKTOP_HOME"
echo "  dialogs: none possible (KWin serves the program by its desktop entry); every press opened its overlays unanswered"
kill -TERM "$APP_PID"
wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
