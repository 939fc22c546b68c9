# A headless GNOME 43 session for the end-to-end test, sourced after e2e-lib.sh.
#   gnome_requirements         skips the test (exit 77) when the machine cannot run it
#   gnome_start                the session: namespaces, buses, gnome-shell with two monitors,
#                              the portals, gsd-media-keys, the accessibility bus
#   as_user CMD…               runs CMD as the session's user inside the session
#   gnome_start_app            the program in the session (APP_PID), its widgets on the
#                              accessibility bus; returns once it has started
#   gnome_stop_app             ends the program; fails when it does not end or a sanitizer spoke
#   window_has_keyboard TITLE  whether a window of the program has the keyboard (keyboard_report
#                              TITLE says where it is)
#   gnome_capture_hotkey       the capture hot key the program wrote into GNOME's custom shortcuts
#                              (CAPTURE_BINDING), as keysyms (HOTKEY_MODIFIERS, HOTKEY_KEY)
#   gnome_input_start          the input driver (mutter RemoteDesktop, rd-input.py); then
#                              input COMMAND… and press_hotkey type as from a real keyboard
# The user, namespaces and buses are the shared ones of ../desktop-session.sh.

DESKTOP_NAME=GNOME
GNOME_LIB_DIR=${GNOME_LIB_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
DESKTOP_SESSION_ENV=(XDG_CURRENT_DESKTOP=GNOME)
source "$(dirname "${BASH_SOURCE[0]}")/../desktop-session.sh"
# The schema of GNOME's custom shortcuts, where the program writes its hot keys.
MEDIA_KEYS=org.gnome.settings-daemon.plugins.media-keys

gnome_requirements() {
  desktop_requirements gnome-shell Xwayland pipewire flatpak gsettings wl-paste \
    /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome /usr/libexec/gsd-media-keys
}

gnome_start() { desktop_start gnome_start_once; }

# gnome_start_once: one start; on failure sets DESKTOP_FAILURE to the reason and returns 1.
gnome_start_once() {
  desktop_buses || return 1

  note "gnome-shell, headless, two virtual monitors"
  user_bg gnome-shell gnome-shell --headless --wayland --virtual-monitor 1920x1080 --virtual-monitor 2560x1440
  wait_for name_owned org.gnome.Mutter.DisplayConfig \
    || { DESKTOP_FAILURE="gnome-shell did not start on this machine: $(tail -n 20 "$DESKTOP_SCRATCH/gnome-shell.log")"; return 1; }
  wait_for name_owned org.gnome.Shell.Screenshot \
    || { DESKTOP_FAILURE="gnome-shell did not finish starting: $(tail -n 20 "$DESKTOP_SCRATCH/gnome-shell.log")"; return 1; }
  local xauth
  wait_for eval 'ls "$DESKTOP_RT"/.mutter-Xwaylandauth.* >/dev/null 2>&1' || { DESKTOP_FAILURE="mutter wrote no Xwayland authority"; return 1; }
  xauth=$(ls "$DESKTOP_RT"/.mutter-Xwaylandauth.* | head -n 1)
  DESKTOP_DISPLAY_ENV=(WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 XAUTHORITY="$xauth")
  as_user dbus-update-activation-environment WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 XAUTHORITY="$xauth" \
    XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  wait_for as_user xdpyinfo || { DESKTOP_FAILURE="Xwayland did not answer: $(tail -n 20 "$DESKTOP_SCRATCH/gnome-shell.log")"; return 1; }

  note "monitors: Meta-0 1920x1080 at scale 1, Meta-1 2560x1440 at scale 2"
  wait_for as_user /usr/bin/python3 "$GNOME_LIB_DIR/dispcfg.py" set Meta-0:1920x1080:0:0:1 Meta-1:2560x1440:1920:0:2 \
    || { DESKTOP_FAILURE="the monitors could not be configured"; return 1; }

  note "PipeWire (screen-cast streams for the input driver), the portals, gsd-media-keys"
  user_bg pipewire pipewire
  user_bg xdg-desktop-portal-gnome /usr/libexec/xdg-desktop-portal-gnome
  user_bg xdg-desktop-portal /usr/libexec/xdg-desktop-portal
  user_bg gsd-media-keys /usr/libexec/gsd-media-keys
  wait_for name_owned org.freedesktop.portal.Desktop || { DESKTOP_FAILURE="the desktop portal did not start"; return 1; }
  wait_for name_owned org.gnome.SettingsDaemon.MediaKeys || { DESKTOP_FAILURE="gsd-media-keys did not start: $(cat "$DESKTOP_SCRATCH/gsd-media-keys.log")"; return 1; }

  note "the accessibility bus"
  desktop_a11y_bus
}

app_log() { cat "$DESKTOP_SCRATCH/app.log"; }

# gnome_start_app: the program as an XWayland client, its output in $DESKTOP_SCRATCH/app.log and
# its process id in APP_PID; returns once it has registered its hot keys.
gnome_start_app() {
  user_bg app env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$VANTOREL_BIN"
  APP_PID=${E2E_PIDS[-1]}
  wait_for grep -q "Startup performed" "$DESKTOP_SCRATCH/app.log" || { app_log >&2; fail "the program did not start"; }
  grep -q "Session gnome: window platform xcb" "$DESKTOP_SCRATCH/app.log" \
    || { app_log >&2; fail "the program did not choose the xcb platform for GNOME"; }
}

# gnome_stop_app: SIGTERM to the program; fails when it does not end or a sanitizer reported.
gnome_stop_app() {
  kill -TERM "$APP_PID"
  wait_for eval '! kill -0 "$APP_PID"' || fail "the program did not end after SIGTERM"
  if grep -q "ERROR: AddressSanitizer\|runtime error" "$DESKTOP_SCRATCH/app.log"; then app_log >&2; fail "sanitizer report"; fi
}

# A window of the program has the keyboard when it holds the X focus (Qt's active window) and
# mutter has followed: XWayland gets keys only while mutter's focus, which it publishes as
# _NET_ACTIVE_WINDOW, is one of its windows. The program gives an overlay the X focus as it maps
# it; mutter follows once it has handled the map (on a busy machine, seconds later), and keys
# typed before that would be lost, for a user too.
xids_named() { as_user xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
mutter_active() { as_user xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# //p'; }
window_has_keyboard() { # window_has_keyboard TITLE
  ua11y find window="$1" name="$1" state=active >/dev/null 2>&1 || return 1
  local active id
  active=$(mutter_active)
  [ -n "$active" ] || return 1
  for id in $(xids_named "$1"); do [ $((id)) -eq $((active)) ] && return 0; done
  return 1
}
keyboard_report() { # keyboard_report TITLE
  echo "X focus $(as_user xdotool getwindowfocus 2>&1), mutter's active window $(mutter_active), windows named $1: $(xids_named "$1" | paste -sd' ')"
}

capture_binding_path() { as_user gsettings get $MEDIA_KEYS custom-keybindings | grep -o "'[^']*capture/'" | tr -d "'"; }
gnome_capture_hotkey() {
  wait_for capture_binding_path || fail "no custom shortcut for the capture: $(as_user gsettings get $MEDIA_KEYS custom-keybindings)"
  local path command modifier
  path=$(capture_binding_path)
  CAPTURE_BINDING=$(as_user gsettings get "$MEDIA_KEYS.custom-keybinding:$path" binding | tr -d "'")
  command=$(as_user gsettings get "$MEDIA_KEYS.custom-keybinding:$path" command)
  note "$path: $CAPTURE_BINDING runs $command"
  [ "$command" = "\"'$VANTOREL_BIN' --capture\"" ] || fail "the shortcut runs $command"

  # The binding's keys as keysyms for the input driver: <Shift><Super>s -> Shift_L Super_L s.
  HOTKEY_MODIFIERS=() HOTKEY_KEY=${CAPTURE_BINDING##*>}
  for modifier in $(grep -o '<[A-Za-z]*>' <<<"$CAPTURE_BINDING" | tr -d '<>'); do
    case $modifier in
      Shift) HOTKEY_MODIFIERS+=(Shift_L) ;;
      Super) HOTKEY_MODIFIERS+=(Super_L) ;;
      Control|Primary) HOTKEY_MODIFIERS+=(Control_L) ;;
      Alt) HOTKEY_MODIFIERS+=(Alt_L) ;;
      *) fail "unexpected modifier $modifier in $CAPTURE_BINDING" ;;
    esac
  done
  [ ${#HOTKEY_KEY} -eq 1 ] || fail "unexpected key $HOTKEY_KEY in $CAPTURE_BINDING"
}

gnome_input_start() {
  mkfifo "$DESKTOP_SCRATCH/input"
  chmod 666 "$DESKTOP_SCRATCH/input"
  user_command /usr/bin/python3 "$GNOME_LIB_DIR/rd-input.py" Meta-0 Meta-1
  "${USER_COMMAND[@]}" <"$DESKTOP_SCRATCH/input" >"$DESKTOP_SCRATCH/input.log" 2>&1 &
  E2E_PIDS+=($!)
  exec 7>"$DESKTOP_SCRATCH/input"
  wait_for grep -qx ready "$DESKTOP_SCRATCH/input.log" || fail "the input driver did not start: $(cat "$DESKTOP_SCRATCH/input.log")"
  INPUT_SENT=0
}
# input COMMAND…: each argument one command for rd-input.py; returns once mutter took them all.
input() {
  local command
  for command in "$@"; do
    echo "$command" >&7
    INPUT_SENT=$((INPUT_SENT + 1))
  done
  wait_for grep -qx "done $INPUT_SENT" "$DESKTOP_SCRATCH/input.log" \
    || fail "the input driver stopped: $(tail -n 5 "$DESKTOP_SCRATCH/input.log")"
}
press_hotkey() {
  local modifier commands=()
  for modifier in "${HOTKEY_MODIFIERS[@]}"; do commands+=("keydown $modifier"); done
  commands+=("key $HOTKEY_KEY")
  for modifier in "${HOTKEY_MODIFIERS[@]}"; do commands+=("keyup $modifier"); done
  input "${commands[@]}"
}
