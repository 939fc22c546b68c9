#!/usr/bin/env bash
# Copying from the real program on a private Xvfb screen of 3840 × 2160: for selections of
# 1920 × 1080 and 3840 × 2160, the time from Ctrl+C until the overlay is gone, and from Ctrl+C
# until another program (xclip), asking again until the clipboard offers it, has the whole PNG. Each figure is the median of a few rounds;
# the overlay is polled with xdotool, so its figure carries the driving's own delay, shown by
# the reference row: Esc, which closes the overlay without copying.
#   bench/clipboard/copy-e2e.sh [build dir]        (default: build/release; VANTOREL_BIN overrides the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export E2E_LIB=$root/tests/e2e/e2e-lib.sh VANTOREL_BINARY_DIR=$build
export ASAN_OPTIONS=detect_leaks=0
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
ROUNDS=${COPY_BENCH_ROUNDS:-5}

start_xvfb 3840x2160
# A busy desktop compresses like a real one, unlike a flat colour.
xsetroot -bitmap /usr/include/X11/bitmaps/escherknot -fg '#5a6e8c' -bg '#d8c0a0' 2>/dev/null || paint_root
start_trayer
start_app
wait_for app_log_has "Launch received" || fail "the program did not start"
sleep 1

overlay_shown() { xdotool search --onlyvisible --name '^Screenshot Selection$' >/dev/null 2>&1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

copy_round() {  # copy_round W H [KEY]: prints "gone_ms paste_ms"
  xdotool mousemove 1920 1080
  xdotool key super+shift+s
  wait_for overlay_shown || fail "the capture hot key opened no capture"
  sleep 0.3
  xdotool mousemove 0 0; sleep 0.05
  xdotool mousedown 1; sleep 0.05
  xdotool mousemove $(($1 / 2)) $(($2 / 2)); sleep 0.05
  xdotool mousemove $(($1 - 1)) $(($2 - 1)); sleep 0.05
  xdotool mouseup 1; sleep 0.3
  local start gone pasted deadline
  # The clipboard holds no picture before the copy: the one pasted is this copy's.
  printf '' | xclip -selection clipboard -i -t text/plain >/dev/null 2>&1
  start=$(now_ms)
  xdotool key "${3:-ctrl+c}"
  while overlay_shown; do :; done
  gone=$(now_ms)
  if [ -n "${3:-}" ]; then echo "$((gone - start)) 0"; sleep 1; return; fi
  # The overlay closes before the picture is composed and encoded; the clipboard has it once
  # it is. Pasted as soon as it is offered, asked for again and again (each try takes a few
  # milliseconds, which the figure carries).
  deadline=$((SECONDS + E2E_WAIT_SECONDS))
  until xclip -selection clipboard -t image/png -o >"$E2E_HOME/pasted.png" 2>/dev/null \
      && head -c 8 "$E2E_HOME/pasted.png" | grep -q PNG; do
    [ $SECONDS -lt $deadline ] || fail "no PNG to paste"
  done
  pasted=$(now_ms)
  # The drag from (0, 0) to (W - 1, H - 1) selects (W - 1) × (H - 1) pixels.
  [ "$(od -An -tu1 -j16 -N8 "$E2E_HOME/pasted.png" | awk '{print $1*2^24 + $2*2^16 + $3*2^8 + $4 "x" $5*2^24 + $6*2^16 + $7*2^8 + $8}')" \
    = "$(($1 - 1))x$(($2 - 1))" ] || fail "the PNG pasted is not the selection's"
  echo "$((gone - start)) $((pasted - start))"
  sleep 1
}

results=()
for _ in $(seq "$ROUNDS"); do results+=("$(copy_round 3840 2160 Escape)"); done
printf '%-10s Esc    -> overlay gone %5s ms   (the driving delay)\n' 3840x2160 \
  "$(printf '%s\n' "${results[@]}" | awk '{print $1}' | median)"
for size in 1920x1080 3840x2160; do
  w=${size%x*} h=${size#*x}
  results=()
  for _ in $(seq "$ROUNDS"); do results+=("$(copy_round "$w" "$h")"); done
  gone=$(printf '%s\n' "${results[@]}" | awk '{print $1}' | median)
  paste=$(printf '%s\n' "${results[@]}" | awk '{print $2}' | median)
  printf '%-10s Ctrl+C -> overlay gone %5s ms   Ctrl+C -> PNG pasted %5s ms\n' "$size" "$gone" "$paste"
done
