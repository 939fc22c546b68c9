#!/usr/bin/env bash
# Quitting while an update downloads. The program runs as an AppImage; its first automatic check
# (a minute after start-up) finds a release in a signed feed served on 127.0.0.1, whose download
# sends one byte every five seconds. "Install and Reopen" starts it, and SIGTERM then ends the program: it does
# not wait for the download, leaves no partial file beside the AppImage and leaves the AppImage
# as it was.
source "$E2E_LIB"
e2e_setup
SIGN=${FEED_SIGN_TOOL:?the update_feed_sign_tool program}
export LANGUAGE=en LC_ALL=C.UTF-8

start_xvfb 1280x800
paint_root
start_trayer

# The running "AppImage": only its path matters to the update service.
mkdir -p "$HOME/apps" "$HOME/feed"
appimage="$HOME/apps/Vantorel-x86_64.AppImage"
printf 'the running release' >"$appimage"
chmod +x "$appimage"
export APPIMAGE="$appimage"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
key=$("$SIGN" "$HOME/feed/appcast.xml" 99.1.0 "http://127.0.0.1:$port/Vantorel-99.1.0.AppImage") \
  || fail "the feed was not signed"
# The feed as it is; the release ("release 99.1.0", 14 bytes) one byte every five seconds.
python3 - "$port" "$HOME/feed/appcast.xml" >"$E2E_HOME/http.log" 2>&1 <<'PY' &
import http.server, sys, time
feed = open(sys.argv[2], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        sys.stderr.write("GET %s\n" % self.path)
        sys.stderr.flush()
        if self.path == "/appcast.xml":
            self.send_response(200)
            self.send_header("Content-Length", str(len(feed)))
            self.end_headers()
            self.wfile.write(feed)
            return
        self.send_response(200)
        self.send_header("Content-Length", "14")
        self.end_headers()
        try:
            for byte in b"release 99.1.0":
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(5)
        except OSError:
            pass
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY
E2E_PIDS+=($!)
feed_served() { python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' "$1"; }
wait_for feed_served "http://127.0.0.1:$port/appcast.xml" || fail "the feed server did not start"
export VANTOREL_UPDATE_FEED_URL="http://127.0.0.1:$port/appcast.xml" VANTOREL_UPDATE_PUBLIC_KEY="$key"

start_a11y
start_app_launched

note "the automatic check finds the release; Install and Reopen starts its download"
# Run as an AppImage, the program counts as installed and shows its first-launch guide too.
wait_window '^Software Update$' >/dev/null || { cat "$E2E_HOME/app.log" >&2; fail "no update prompt"; }
a11y press window="Software Update" role="push button" name="Install and Reopen" || { a11y dump >&2; fail "no install button"; }
downloading() { grep -q "GET /Vantorel-99.1.0.AppImage" "$E2E_HOME/http.log"; }
wait_for downloading || { cat "$E2E_HOME/app.log" >&2; fail "the download did not start"; }
sleep 1

note "SIGTERM during the download ends the program"
kill -TERM "$APP_PID"
# Well before the download (70 s) could end by itself.
ended() { ! kill -0 "$APP_PID"; }
WAIT_SECONDS=30 wait_for ended || { cat "$E2E_HOME/app.log" >&2; fail "the program was still running 30 s after SIGTERM"; }
if grep -q "ERROR: AddressSanitizer\|runtime error" "$E2E_HOME/app.log"; then
  cat "$E2E_HOME/app.log" >&2
  fail "sanitizer report"
fi
[ "$(cat "$appimage")" = "the running release" ] || fail "the AppImage was changed"
left=$(ls -A "$HOME/apps")
[ "$left" = "Vantorel-x86_64.AppImage" ] || fail "files were left beside the AppImage: $left"
note "passed"
