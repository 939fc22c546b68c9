#!/usr/bin/env bash
# Resident memory of the real program through a working session, on a private Xvfb screen of
# 3840 × 2160: idle, then after each of 20 captures (a selection, Ctrl+C, and the PNG pasted by
# another program), then after each of 10 pins of 200 × 150. Prints one line per step, the RSS
# in MB read from /proc/<pid>/status a second after the step, when the program is idle again.
#   bench/memory/memory-bench.sh [build dir]        (default: build/release)
# Not a test: it reports figures and fails only when the program cannot be driven.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export E2E_LIB=$root/tests/e2e/e2e-lib.sh VANTOREL_BINARY_DIR=$build
export ASAN_OPTIONS=detect_leaks=0
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
CAPTURES=${MEMORY_BENCH_CAPTURES:-20}
PINS=${MEMORY_BENCH_PINS:-10}
# Long enough for the deferred release of a finished capture and an idle worker thread.
SETTLE=${MEMORY_BENCH_SETTLE:-3}

start_xvfb 3840x2160
paint_root
start_trayer
start_app
wait_for app_log_has "Launch received" || fail "the program did not start"
sleep 1

rss_mb() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$APP_PID/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$APP_PID/status"; }
report() { printf '%-12s %8s MB  threads %s\n' "$1" "$(rss_mb)" "$(threads)"; }
overlay_shown() { xdotool search --onlyvisible --name '^Screenshot Selection$' >/dev/null 2>&1; }
overlay_gone() { ! overlay_shown; }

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

report idle
for i in $(seq "$CAPTURES"); do
  select_region 200 150 2400 1400
  xdotool key ctrl+c
  wait_for overlay_gone || fail "the capture stayed open after Ctrl+C"
  xclip -selection clipboard -t image/png -o >/dev/null || fail "no PNG to paste"
  sleep "$SETTLE"
  report "capture $i"
done
for i in $(seq "$PINS"); do
  select_region $((100 + i * 250)) 1500 200 150
  xdotool key ctrl+t
  wait_for overlay_gone || fail "the capture stayed open after Ctrl+T"
  sleep "$SETTLE"
  report "pin $i"
done
