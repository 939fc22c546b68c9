#!/usr/bin/env bash
# Resident memory of the real program through a working session, on a private Xvfb screen of
# 3840 × 2160: idle (5 s after start, beside the goals and the figures measured before the web
# engine left the program: RSS, threads, and whether GL, LLVM or the web engine is mapped), then
# the first capture while it is open (beside the goal: no more than the peer's 189 MB), then
# after each of 20 captures (a selection, Ctrl+C, and the PNG pasted by
# another program), at rest a while after the last capture, then after each of 10 pins of
# 200 × 150, then the security verification (a translation while signed out opens the sign-in
# window, whose address asks for the verification's helper process). Prints one line per step, the RSS
# in MB read from /proc/<pid>/status a few seconds after the step, when the program is idle again.
# After the verification it also tells what grew since idle, by kind (smaps-breakdown.py): before
# the translation, and from there to the rest after everything closed.
#   bench/memory/memory-bench.sh [build dir]        (default: build/release)
# With MEMORY_BENCH_CAPTURES=0 MEMORY_BENCH_PINS=0 MEMORY_BENCH_VERIFY=0 it gives the program left
# alone: idle at 5 s, then at rest 70 s after start, past the usage report sent at 30 s.
# Not a test: it reports figures and fails only when the program cannot be driven.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export E2E_LIB=$root/tests/e2e/e2e-lib.sh VANTOREL_BINARY_DIR=$build
export ASAN_OPTIONS=detect_leaks=0
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
# The verification helper's web engine runs without its sandbox here (root has none).
export QTWEBENGINE_DISABLE_SANDBOX=1
CAPTURES=${MEMORY_BENCH_CAPTURES:-20}
PINS=${MEMORY_BENCH_PINS:-10}
# The verification-window phase (the sign-in window opened by a translation, the security
# verification's helper process, then everything closed and a rest); MEMORY_BENCH_VERIFY=0 skips it.
VERIFY=${MEMORY_BENCH_VERIFY:-1}
# Long enough for the deferred release of a finished capture and an idle worker thread.
SETTLE=${MEMORY_BENCH_SETTLE:-3}
# At rest after the captures: the screen grab's shared memory and the text recognition's
# warmed-up engine are kept for a minute after the last capture, for the next one; 0 skips it.
REST=${MEMORY_BENCH_REST:-65}

start_xvfb 3840x2160
paint_root
start_trayer
# A desktop session's bus with an unlocked, empty keyring: the user has not signed in.
start_dbus
start_keyring
keyring_ready() { printf probe | timeout 5 secret-tool store --label=probe service vantorel-bench-probe account probe; }
wait_for keyring_ready || fail "the keyring did not start"
secret-tool clear service vantorel-bench-probe account probe
# The account service for the verification window at the end.
python3 "$root/bench/memory/account-stub.py" "$E2E_HOME/account.log" >"$E2E_HOME/account-stub.log" 2>&1 &
E2E_PIDS+=($!)
wait_for grep -q '^listening ' "$E2E_HOME/account-stub.log" || fail "the account stub did not start"
export VANTOREL_ACCOUNT_SERVICE_BASE_URL="http://127.0.0.1:$(sed -n 's/^listening //p' "$E2E_HOME/account-stub.log")"
# A hosted AI service address (nothing listens there): without one, a translation only says the
# build has no AI service, and no sign-in window opens.
export VANTOREL_HOSTED_AI_BASE_URL="http://127.0.0.1:9/v1"
# A returning user's settings: a translation language of their own, so a translation goes
# straight to the sign-in window instead of asking for the language first.
mkdir -p "$XDG_CONFIG_HOME/Vantorel"
echo '{"language.translation": {"t": "string", "v": "de"}}' >"$XDG_CONFIG_HOME/Vantorel/dev.dorvik.vantorel.json"
start_app
wait_for app_log_has "Launch received" || fail "the program did not start"
# Idle is measured 5 s after start.
sleep 5

rss_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$APP_PID/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$APP_PID/status"; }
report() { printf '%-12s %8s MB  threads %s\n' "$1" "$(rss_mb)" "$(threads)"; }
overlay_shown() { xdotool search --onlyvisible --name '^Screenshot Selection$' >/dev/null 2>&1; }
overlay_gone() { ! overlay_shown; }
png_to_paste() { xclip -selection clipboard -t image/png -o 2>/dev/null | head -c 8 | grep -q PNG; }

select_region() {  # select_region X Y W H
  xdotool mousemove 1920 1080
  xdotool key super+shift+s
  wait_for overlay_shown || fail "the capture hot key opened no capture"
  sleep 0.3
  xdotool mousemove "$1" "$2"; sleep 0.05
  xdotool mousedown 1; sleep 0.05
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)); sleep 0.05
  xdotool mousemove $(($1 + $3)) $(($2 + $4)); sleep 0.05
  xdotool mouseup 1; sleep 0.2
}

# mapped PATTERN: whether a library matching PATTERN is mapped into the program.
mapped() { grep -qE "$1" "/proc/$APP_PID/maps" && echo yes || echo no; }
idle_rss=$(rss_mb)
idle_threads=$(threads)
cp "/proc/$APP_PID/smaps" "$E2E_HOME/idle.smaps"
# A GL driver (Mesa's), not the small dispatch libraries (libGLX, libEGL, libOpenGL) that Qt's
# GUI library is linked with and that load no driver by themselves.
gl=$(mapped '/dri/|_dri\.so|libgallium|libGLX_mesa|libEGL_mesa|libglapi')
llvm=$(mapped '/libLLVM')
web=$(mapped '/libQt6WebEngine')
printf '%-34s %-14s %-10s %s\n' "idle, 5 s after start" "measured" "goal" "issue 39 (before)"
printf '%-34s %-14s %-10s %s\n' "  resident memory" "$idle_rss MB" "<= 45 MB" "130-148 MB"
printf '%-34s %-14s %-10s %s\n' "  threads" "$idle_threads" "<= 12" "23-24"
printf '%-34s %-14s %-10s %s\n' "  GL driver mapped" "$gl" "no" "yes"
printf '%-34s %-14s %-10s %s\n' "  LLVM mapped" "$llvm" "no" "yes"
printf '%-34s %-14s %-10s %s\n' "  web engine mapped" "$web" "no" "yes"
awk -v r="$idle_rss" -v t="$idle_threads" -v g="$gl$llvm$web" \
  'BEGIN { ok = r <= 45 && t <= 12 && g == "nonono"; print "  idle goals " (ok ? "met" : "NOT met") }'
report idle
# rss_split: the resident memory by kind (private, files, shared with the X server), in MB.
rss_split() {
  awk '/^Rss(Anon|File|Shmem):/ {printf "%s%s %.1f", sep, substr($1, 4, length($1) - 4), $2 / 1024; sep = ", "}' \
    "/proc/$APP_PID/status"
}
for i in $(seq "$CAPTURES"); do
  select_region 200 150 2400 1400
  if [ "$i" = 1 ]; then
    # The first capture open, its selection made and its toolbar shown, once the program is idle.
    sleep "$SETTLE"
    open_rss=$(rss_mb)
    printf '%-34s %-14s %-10s %s\n' "a 4K capture open" "$open_rss MB" "<= 189 MB" "($(rss_split))"
    awk -v r="$open_rss" 'BEGIN { print "  capture-open goal " (r <= 189 ? "met" : "NOT met") }'
    cp "/proc/$APP_PID/smaps" "$E2E_HOME/capture-open.smaps"
  fi
  xdotool key ctrl+c
  wait_for overlay_gone || fail "the capture stayed open after Ctrl+C"
  # The picture reaches the clipboard once it is encoded, after the overlay has closed.
  wait_for png_to_paste || fail "no PNG to paste"
  sleep "$SETTLE"
  report "capture $i"
done
if [ "$REST" -gt 0 ]; then
  sleep "$REST"
  report "rest ${REST} s"
fi
for i in $(seq "$PINS"); do
  select_region $((100 + i * 250)) 1500 200 150
  xdotool key ctrl+t
  wait_for overlay_gone || fail "the capture stayed open after Ctrl+T"
  sleep "$SETTLE"
  report "pin $i"
done

[ "$VERIFY" = 1 ] || exit 0
# The verification window: a translation without an account opens the sign-in window; the
# address asks for the security verification, whose window (the helper process) closes once the
# page posted its token. Memory before the address is sent and after the helper is gone.
requests_for() { [ -f "$E2E_HOME/account.log" ] && grep -c "$1" "$E2E_HOME/account.log" || echo 0; }
has_request() { [ "$(requests_for "$1")" -ge 1 ]; }
helper_running() { pgrep -P "$APP_PID" -f vantorel-verification-helper >/dev/null; }
helper_gone() { ! helper_running; }
# The text recognition helper the translation's reading started; it ends a minute after the capture.
ocr_helper_running() { pgrep -P "$APP_PID" -f vantorel-ocr-helper >/dev/null; }
ocr_helper_gone() { ! ocr_helper_running; }
cp "/proc/$APP_PID/smaps" "$E2E_HOME/before-translation.smaps"
convert -size 1200x220 xc:white -fill black -font "$(fc-match -f '%{file}' sans)" -pointsize 96 -annotate +30+150 "Vantorel reads text" "$E2E_HOME/text.xbm"
# The text tiles the desktop.
xsetroot -bitmap "$E2E_HOME/text.xbm" -fg black -bg white
sleep 0.5
select_region 0 0 1300 260
toolbar=$(wait_window '^Screenshot Toolbar$') || fail "no capture toolbar"
read -r TX TY _ _ <<<"$(window_geometry "$toolbar")"
xdotool mousemove $((TX + 7 + 5 * 32 + 12 + 2 * 32 + 12 + 3 * 32 + 12 + 15 + 32)) $((TY + 18)); sleep 0.2
xdotool click 1
WAIT_SECONDS=40 wait_for shown "Sign In" || { tail -n 30 "$E2E_HOME/app.log" >&2; fail "no sign-in window"; }
wait_for has_request /v1/membership/config || fail "the sign-in state was not loaded"
sleep "$SETTLE"
signin=$(visible_window "Sign In")
read -r sx sy _ _ <<<"$(window_geometry "$signin")"
xdotool mousemove $((sx + 100)) $((sy + 71)); sleep 0.1
xdotool click 1; sleep 0.2
xdotool key ctrl+a; xdotool type --delay 20 "person@example.com"
before=$(rss_mb)
report "sign-in"
xdotool key Return
wait_for helper_running || fail "no verification helper started"
sleep 1
helper=$(pgrep -P "$APP_PID" -f vantorel-verification-helper | head -n 1)
helper_rss=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$helper/status" 2>/dev/null || echo "?")
ocr_helper=$(pgrep -P "$APP_PID" -f vantorel-ocr-helper | head -n 1 || true)
ocr_helper_rss=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/${ocr_helper:-0}/status" 2>/dev/null || echo "none")
report "verifying"
show_logs() { cat "$E2E_HOME/account.log" >&2 2>/dev/null; tail -n 30 "$E2E_HOME/app.log" >&2; }
wait_for has_request /v1/membership/login/request || { show_logs; fail "the verification did not end with a code request"; }
wait_for helper_gone || fail "the verification helper outlived its window"
sleep "$SETTLE"
after=$(rss_mb)
report "verified"
# The capture waits under the sign-in window (with the translation's recognition engines): close
# the window, then end the capture; its engines are kept for a minute after it, like any capture's.
xdotool key ctrl+w
wait_for gone "Sign In" || fail "Ctrl+W left the sign-in window open"
for _ in 1 2 3; do
  overlay_shown || break
  xdotool key Escape; sleep 0.5
done
wait_for overlay_gone || fail "Esc left the capture open"
if [ "$REST" -gt 0 ]; then
  sleep "$REST"
  report "rest ${REST} s"
fi
rested=$(rss_mb)
printf '%-34s %-14s %-10s %s\n' "verification window" "measured" "goal" ""
printf '%-34s %-14s %-10s\n' "  helper process while open" "$helper_rss MB" "-"
printf '%-34s %-14s %-10s\n' "  program before -> after" "$before -> $after MB" "<= +5 MB"
printf '%-34s %-14s %-10s\n' "  idle -> rest, all closed" "$idle_rss -> $rested MB" "<= +5 MB"
printf '%-34s %-14s %-10s\n' "  helper gone after" "$(helper_gone && echo yes || echo no)" "yes"
printf '%-34s %-14s %-10s\n' "  OCR helper after the reading" "$ocr_helper_rss MB" "-"
printf '%-34s %-14s %-10s\n' "  OCR helper gone at rest" "$(ocr_helper_gone && echo yes || echo no)" "yes"
awk -v b="$before" -v a="$after" -v i="$idle_rss" -v r="$rested" \
  'BEGIN { print "  verification goals " (a - b <= 5 && r - i <= 5 ? "met" : "NOT met") }'
# The TLS libraries once loaded stay mapped for the process's life; Tesseract's libraries belong
# to the text recognition helper and should not appear at all. The breakdown says how much of
# the rise each kind is.
cp "/proc/$APP_PID/smaps" "$E2E_HOME/rested.smaps"
breakdown() { python3 "$root/bench/memory/smaps-breakdown.py" "$E2E_HOME/$1.smaps" "$E2E_HOME/$2.smaps" "$build/Vantorel/vantorel-ocr-helper"; }
quiet_until_then=""
[ "$CAPTURES$PINS" = 00 ] && quiet_until_then=" (no action taken)"
echo "  what grew, idle -> before the translation$quiet_until_then"
breakdown idle before-translation
echo "  what grew, before the translation -> rest, all closed"
breakdown before-translation rested
