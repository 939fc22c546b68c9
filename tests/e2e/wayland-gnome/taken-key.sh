#!/usr/bin/env bash
# The capture hot key taken by the desktop itself, in a headless GNOME 43 session: before the
# program first starts, the user has bound the shell's screenshot tool to Super+Shift+S, the
# program's capture key (set with gsettings, where GNOME's Settings puts it). At start-up the
# program then
#  1. writes no custom shortcut of its own for that key, leaving the shell's binding as it was,
#     and still writes the explain key, which is free;
#  2. opens its settings window saying the capture shortcut is not registered, so the user can
#     choose another;
#  3. says in that window's no-tray note to capture from its menu, naming no capture key.
# Windows are read through the program's accessibility tree. Skips (77) when the machine cannot
# run the session (not root, packages missing, gnome-shell does not start).
source "$E2E_LIB"
GNOME_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$GNOME_LIB_DIR/gnome-desktop.sh"
gnome_requirements
e2e_setup
gnome_start

SHELL_KEYS=org.gnome.shell.keybindings
TAKEN="['<Shift><Super>s']"
note "the shell's screenshot tool on Super+Shift+S"
as_user gsettings set $SHELL_KEYS show-screenshot-ui "$TAKEN" || fail "gsettings could not set the shell's key"
[ "$(as_user gsettings get $SHELL_KEYS show-screenshot-ui)" = "$TAKEN" ] || fail "the shell's key did not stay set"

note "the program"
gnome_start_app
custom_paths() { as_user gsettings get $MEDIA_KEYS custom-keybindings; }
explain_written() { custom_paths | grep -q "vantorel-explain/"; }

note "1. no capture shortcut written over the shell's; the free explain key is written"
# Both are registered before "Startup performed"; the explain binding shows that writing works.
explain_written || fail "no custom shortcut for explain: $(custom_paths)"
! custom_paths | grep -q "capture/" || fail "the program wrote a capture shortcut on a taken key: $(custom_paths)"
[ "$(as_user gsettings get $SHELL_KEYS show-screenshot-ui)" = "$TAKEN" ] \
  || fail "the shell's binding changed: $(as_user gsettings get $SHELL_KEYS show-screenshot-ui)"

note "2. the settings window says the capture shortcut is not registered"
SETTINGS=Settings
wait_for eval '[ -n "$(windows_named "$SETTINGS")" ]' || { app_log >&2; ua11y dump >&2; fail "no settings window at start-up"; }
ua11y wait window="$SETTINGS" role="push button" name="Save Shortcuts" >/dev/null \
  || { ua11y dump >&2; fail "the settings window shows no shortcuts to save"; }
TAKEN_TEXT="The shortcut for Take Screenshot is not registered. Choose another combination and save."
ua11y wait window="$SETTINGS" name="$TAKEN_TEXT" >/dev/null \
  || { ua11y dump >&2; fail "the settings window does not say the capture shortcut is taken"; }

note "3. the no-tray note sends the user to the menu, not to the taken key"
NO_TRAY_TEXT="No system tray was found, so Vantorel has no tray icon. Launch Vantorel again to open its menu and start a capture from it."
ua11y wait window="$SETTINGS" name="$NO_TRAY_TEXT" >/dev/null \
  || fail "the no-tray note reads: $(ua11y find window="$SETTINGS" name~='^No system tray' | cut -f2)"

note "the program ends cleanly"
gnome_stop_app
echo "PASS"
