# A headless KDE Plasma 5.27 session for the end-to-end test, sourced after e2e-lib.sh.
#   kde_requirements           skips the test (exit 77) when the machine cannot run it
#   kde_start                  the session: namespaces, buses, KWin with two virtual outputs
#                              (Virtual-1 at scale 2) and Xwayland, the accessibility bus
#   as_user CMD…               runs CMD as the session's user inside the session
#   kde_install_entry          installs the program into a prefix (cmake --install --prefix, as
#                              scripts/run does; VANTOREL_BIN becomes the installed program) and
#                              puts the desktop entry that install wrote, unchanged, in the user's
#                              data folder, so that KWin serves it its screenshots; the user has
#                              closed the first-launch guide before
#   kde_start_app              the program (APP_PID); returns once it has started
#   kde_input_requirements     skips when kde_fake_input (KDE_FAKE_INPUT) was not built
#   kde_input_start, input …   KWin's fake input (kde_fake_input, KDE_FAKE_INPUT): the pointer
#                              and the keyboard, typed as from a real keyboard (its entry goes
#                              in with the program's, by kde_install_entry)
#   window_has_keyboard TITLE  whether KWin's active window is an X window of that title
#   kga VERB COMPONENT ACTION  kglobalaccel.py as the session's user
#   kde_capture_registered     whether the service holds the capture shortcut on CAPTURE_KEY
# The user, namespaces and buses are the shared ones of ../desktop-session.sh. KWin serves the
# global shortcut service (org.kde.kglobalaccel) and the screenshot service itself.

DESKTOP_NAME=KDE
KDE_LIB_DIR=${KDE_LIB_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
APP_ID=dev.dorvik.vantorel
# Meta+Shift+S as Qt key codes (Qt::META | Qt::SHIFT | Qt::Key_S), the program's default.
CAPTURE_KEY=0x12000053
DESKTOP_SESSION_ENV=(XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5)
source "$(dirname "${BASH_SOURCE[0]}")/../desktop-session.sh"

kde_requirements() {
  desktop_requirements /usr/bin/kwin_wayland Xwayland kscreen-doctor kbuildsycoca5 xdpyinfo xrandr xdotool xwininfo \
    xprop dbus-send wl-paste
}
# kde_input_requirements: skips when KWin's fake input client was not built.
kde_input_requirements() {
  [ -x "${KDE_FAKE_INPUT:-}" ] || skip "kde_fake_input was not built (plasma-wayland-protocols is missing)"
}

kde_start() { desktop_start kde_start_once; }

kwin_log() { tail -n 20 "$DESKTOP_SCRATCH/kwin.log"; }

# kde_start_once: one start; on failure sets DESKTOP_FAILURE to the reason and returns 1.
kde_start_once() {
  desktop_buses || return 1

  note "KWin, headless, two virtual outputs, with Xwayland"
  # /usr/bin/kwin_wayland carries a file capability (CAP_SYS_NICE) that a container may refuse
  # to run; a plain copy has none.
  cp /usr/bin/kwin_wayland "$DESKTOP_SCRATCH/kwin_wayland"
  chmod 755 "$DESKTOP_SCRATCH/kwin_wayland"
  user_bg kwin "$DESKTOP_SCRATCH/kwin_wayland" --virtual --width 1920 --height 1080 --output-count 2 \
    --xwayland --no-lockscreen
  wait_for name_owned org.kde.KWin || { DESKTOP_FAILURE="KWin did not start on this machine: $(kwin_log)"; return 1; }
  wait_for name_owned org.kde.kglobalaccel || { DESKTOP_FAILURE="KWin serves no global shortcuts: $(kwin_log)"; return 1; }
  # KWin 5.27 starts Xwayland without an authority file: local clients of the namespace connect.
  wait_for in_ns test -S /tmp/.X11-unix/X0 || { DESKTOP_FAILURE="KWin started no Xwayland: $(kwin_log)"; return 1; }
  DESKTOP_DISPLAY_ENV=(WAYLAND_DISPLAY=wayland-0 DISPLAY=:0)
  as_user dbus-update-activation-environment WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 \
    XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
  wait_for as_user xdpyinfo || { DESKTOP_FAILURE="Xwayland did not answer: $(kwin_log)"; return 1; }

  note "outputs: Virtual-0 1920x1080 at scale 1, Virtual-1 1920x1080 at scale 2"
  wait_for as_user kscreen-doctor output.Virtual-1.scale.2 \
    || { DESKTOP_FAILURE="kscreen-doctor could not set the scale: $(as_user kscreen-doctor -o 2>&1 | tail -n 20)"; return 1; }

  note "the accessibility bus"
  desktop_a11y_bus
}

kde_install_entry() {
  local prefix=$DESKTOP_SCRATCH/prefix applications=$DESKTOP_HOME/.local/share/applications entry
  cmake --install "$VANTOREL_BINARY_DIR" --prefix "$prefix" >"$DESKTOP_SCRATCH/install.log" 2>&1 \
    || fail "cmake --install failed: $(tail -n 5 "$DESKTOP_SCRATCH/install.log")"
  VANTOREL_BIN=$prefix/bin/vantorel
  entry=$prefix/share/applications/$APP_ID.desktop
  grep -qx 'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2' "$entry" \
    || fail "$entry does not ask for KWin's screenshot service"
  grep -qxF "Exec=$VANTOREL_BIN" "$entry" || fail "the installed entry runs $(grep '^Exec=' "$entry"), not $VANTOREL_BIN"
  mkdir -p "$applications" "$DESKTOP_HOME/.config/Vantorel"
  cp "$entry" "$applications/$APP_ID.desktop"
  # An installed program's first launch shows the first-launch guide, which takes the capture
  # hot key for itself until it is closed: the user here has closed it before.
  echo '{"vantorel.onboarding.dismissed.v1": {"t": "bool", "v": true}}' \
    >"$DESKTOP_HOME/.config/Vantorel/$APP_ID.json"
  # KWin offers its fake input only to a program whose entry asks for it, by the program's path.
  if [ -n "${KDE_FAKE_INPUT:-}" ]; then
    mkdir -p "$DESKTOP_SCRATCH/bin"
    cp "$KDE_FAKE_INPUT" "$DESKTOP_SCRATCH/bin/kde_fake_input"
    chmod 755 "$DESKTOP_SCRATCH/bin" "$DESKTOP_SCRATCH/bin/kde_fake_input"
    printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Vantorel test input' 'NoDisplay=true' \
      "Exec=$DESKTOP_SCRATCH/bin/kde_fake_input" 'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input' \
      >"$applications/vantorel-test-fake-input.desktop"
  fi
  chown -R "$DESKTOP_USER:" "$DESKTOP_HOME/.local" "$DESKTOP_HOME/.config/Vantorel"
  as_user kbuildsycoca5 >"$DESKTOP_SCRATCH/kbuildsycoca5.log" 2>&1 \
    || fail "kbuildsycoca5 failed: $(tail -n 5 "$DESKTOP_SCRATCH/kbuildsycoca5.log")"
}

kde_start_app() {
  user_bg app env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$VANTOREL_BIN"
  APP_PID=${E2E_PIDS[-1]}
  wait_for grep -q "Startup performed" "$DESKTOP_SCRATCH/app.log" || { cat "$DESKTOP_SCRATCH/app.log" >&2; fail "the program did not start"; }
  grep -q "Session kde: window platform xcb" "$DESKTOP_SCRATCH/app.log" \
    || { cat "$DESKTOP_SCRATCH/app.log" >&2; fail "the program did not choose the xcb platform for KDE"; }
}

kga() { as_user /usr/bin/python3 "$KDE_LIB_DIR/kglobalaccel.py" "$@"; }
kde_capture_registered() {
  local shown
  shown=$(kga show vantorel capture) || return 1
  grep -qx "keys $CAPTURE_KEY" <<<"$shown" && grep -qx "holder vantorel capture" <<<"$shown" \
    && grep -q "^actions .*\bcapture\b" <<<"$shown"
}

# kde_input_start: KWin's fake input as the session's user; commands go through a FIFO, each
# acknowledged with a line once KWin has taken it.
kde_input_start() {
  mkfifo "$DESKTOP_SCRATCH/input.in"
  chmod 666 "$DESKTOP_SCRATCH/input.in"
  user_command "$DESKTOP_SCRATCH/bin/kde_fake_input"
  "${USER_COMMAND[@]}" <"$DESKTOP_SCRATCH/input.in" >"$DESKTOP_SCRATCH/input.out" 2>"$DESKTOP_SCRATCH/input.log" &
  KDE_INPUT_PID=$!
  E2E_PIDS+=($KDE_INPUT_PID)
  exec 5>"$DESKTOP_SCRATCH/input.in"
  wait_for kde_input_acknowledged 1 ready \
    || fail "KWin's fake input did not start: $(cat "$DESKTOP_SCRATCH/input.log")"
  KDE_INPUT_SENT=0
}
kde_input_acknowledged() { [ "$(grep -c -x "$2" "$DESKTOP_SCRATCH/input.out")" -ge "$1" ]; }
input() {  # input COMMAND…: move X Y | down | up | key [MODS+]NAME, each waited for
  local command
  for command in "$@"; do
    kill -0 "$KDE_INPUT_PID" 2>/dev/null || fail "KWin's fake input ended: $(cat "$DESKTOP_SCRATCH/input.log")"
    echo "$command" >&5
    KDE_INPUT_SENT=$((KDE_INPUT_SENT + 1))
    wait_for kde_input_acknowledged "$KDE_INPUT_SENT" ok \
      || fail "KWin's fake input did not take \"$command\": $(tail -n 1 "$DESKTOP_SCRATCH/input.out")"
    # Pacing only, as a hand would.
    sleep 0.05
  done
}

# A window of the program has the keyboard when KWin names it active (_NET_ACTIVE_WINDOW):
# XWayland gets keys only while KWin's focus is one of its windows.
xids_named() { as_user xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
kwin_active() { as_user xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# //p'; }
window_has_keyboard() { # window_has_keyboard TITLE
  local active id
  active=$(kwin_active)
  [ -n "$active" ] || return 1
  for id in $(xids_named "$1"); do [ $((id)) -eq $((active)) ] && return 0; done
  return 1
}
keyboard_report() { # keyboard_report TITLE
  echo "X focus $(as_user xdotool getwindowfocus 2>&1), KWin's active window $(kwin_active), windows named $1: $(xids_named "$1" | paste -sd' ')"
}
