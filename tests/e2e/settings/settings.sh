#!/usr/bin/env bash
# The settings window and the update check of the real program, as a person meets them: another
# client holds Meta+Shift+S, so the settings window opens at start-up; a new capture shortcut is
# recorded in it by pressing keys and saved, and that hot key opens a capture. Then "检查更新…"
# in the About window reads a signed feed served on 127.0.0.1 and offers its newer version.
# With SETTINGS_SCREENSHOTS set to a folder, pictures of both windows go there.
source "$E2E_LIB"
e2e_setup
PROBE=${HOTKEY_PROBE:?the hotkey_probe program}
SIGN=${FEED_SIGN_TOOL:?the update_feed_sign_tool program}
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
paint_root
start_trayer

# The signed feed, served on the loopback host; only a loopback address is accepted for it.
mkdir -p "$HOME/feed"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
key=$("$SIGN" "$HOME/feed/appcast.xml" 99.1.0 "http://127.0.0.1:$port/Vantorel-99.1.0.AppImage") \
  || fail "the feed was not signed"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$HOME/feed" >"$E2E_HOME/http.log" 2>&1 &
E2E_PIDS+=($!)
feed_served() { python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' "$1"; }
wait_for feed_served "http://127.0.0.1:$port/appcast.xml" || fail "the feed server did not start"
export VANTOREL_UPDATE_FEED_URL="http://127.0.0.1:$port/appcast.xml" VANTOREL_UPDATE_PUBLIC_KEY="$key"

# Another client holds Meta+Shift+S (X keycode 39 with Shift 0x1 and Super 0x40).
"$PROBE" grab 39 0x41 >"$E2E_HOME/grab" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -qx grabbed "$E2E_HOME/grab" || fail "the other client could not grab Meta+Shift+S"

start_a11y
start_app_launched

note "the settings window opens at start-up"
settings=$(wait_window '^Settings$') || { cat "$E2E_HOME/app.log" >&2; fail "no settings window at start-up"; }
a11y wait window=Settings role="push button" name="Save Shortcuts" >/dev/null || fail "the settings window shows no save button"
a11y wait window=Settings role=frame name=Settings >/dev/null \
  || { a11y dump >&2; fail "the settings window is not shown to screen readers as a frame"; }
if [ -n "${SETTINGS_SCREENSHOTS:-}" ]; then
  import -window root -crop 490x730+0+0 +repage "$SETTINGS_SCREENSHOTS/settings.png"
fi

note "every settings button is in reach of the keyboard"
for name in "Restore Defaults" "Save Shortcuts"; do
  a11y wait window=Settings role="push button" name="$name" state=focusable >/dev/null \
    || { a11y dump >&2; fail "$name is not focusable"; }
done
a11y wait window=Settings role="push button" name~='^Privacy' state=focusable >/dev/null \
  || { a11y dump >&2; fail "the privacy link is not focusable"; }
recorders=$(a11y find window=Settings role="push button" name~=' shortcut$' state=focusable | wc -l)
[ "$recorders" = 3 ] || { a11y dump >&2; fail "$recorders of the three recorder buttons are focusable"; }
# Tab from the explain recorder reaches the pin recorder; Space starts recording there, Esc stops.
a11y focus window=Settings role="push button" name~='AI shortcut$' || fail "the explain recorder took no focus"
a11y wait window=Settings role="push button" name~='AI shortcut$' state=focused >/dev/null \
  || fail "the explain recorder did not get the focus"
xdotool key Tab
a11y wait window=Settings role="push button" name="Pin to Desktop shortcut" state=focused >/dev/null \
  || { a11y dump >&2; fail "Tab did not move to the pin recorder"; }
xdotool key space
a11y wait window=Settings role=label name~='^Press a combination that includes Ctrl' >/dev/null \
  || { a11y dump >&2; fail "Space did not start recording on the pin recorder"; }
xdotool key Escape
a11y wait window=Settings role=label name="Recording canceled." >/dev/null || { a11y dump >&2; fail "Esc did not stop the recording"; }

# The capture shortcut's recorder button takes the next combination.
click_object window=Settings role="push button" name="Take Screenshot shortcut" || fail "no capture recorder button"
sleep 0.2
xdotool key ctrl+alt+k
# Clicked, not pressed through the tree: the click then reaches the window after the keys.
click_object window=Settings role="push button" name="Save Shortcuts" || fail "no save button"
wait_for gone "Settings" || fail "saving did not close the settings window"
stored_capture() {
  python3 - "$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json" <<'PY'
import base64, json, sys
stored = json.load(open(sys.argv[1]))["keyboardShortcuts.v1"]
capture = json.loads(base64.b64decode(stored["v"]))["capture"]
print(capture["keyCode"], hex(capture["modifierBits"]))
PY
}
# K is key 40; Ctrl+Alt are the Command and Option bits.
[ "$(stored_capture)" = "40 0x180000" ] || fail "the new shortcut was not saved: $(stored_capture)"

note "the new hot key opens a capture"
xdotool mousemove 640 400
xdotool key ctrl+alt+k
wait_for overlay_shown || { cat "$E2E_HOME/app.log" >&2; fail "Ctrl+Alt+K opened no capture"; }
xdotool key Escape
wait_for overlay_gone || fail "Esc did not end the capture"

note "About offers the newer version of the signed feed"
# A second launch reopens the running program: its status menu pops up at the pointer.
a11y menu --press '^About Vantorel' -- "$VANTOREL_BIN" >/dev/null || { cat "$E2E_HOME/app.log" >&2; fail "no About item in the status menu"; }
about=$(wait_window '^About Vantorel$') || { cat "$E2E_HOME/app.log" >&2; fail "no About window"; }
a11y wait window="About Vantorel" role="push button" >/dev/null || fail "the About window shows no button"
a11y wait window="About Vantorel" role=frame name="About Vantorel" >/dev/null \
  || { a11y dump >&2; fail "the About window is not shown to screen readers as a frame"; }
a11y press window="About Vantorel" role="push button" name~='^Check for Updates' || { a11y dump >&2; fail "no update check button"; }
wait_for app_log_has "Update available: 99.1.0" || { cat "$E2E_HOME/app.log" >&2; fail "the feed's release was not found"; }
prompt=$(wait_window '^Software Update$') || fail "no update prompt"
grep -q '"GET /appcast.xml' "$E2E_HOME/http.log" || fail "the feed was not read from the loopback server"
if [ -n "${SETTINGS_SCREENSHOTS:-}" ]; then
  # Without a window manager both windows open at the top left: set the prompt beside About.
  xdotool windowmove "$prompt" 400 0
  sleep 0.3
  import -window root -crop 860x320+0+0 +repage "$SETTINGS_SCREENSHOTS/about.png"
fi
note "passed"
