#!/usr/bin/env bash
# The time from SIGTERM to the program's end while its text recognition helper is stopped
# (SIGSTOP) in the middle of a reading, on a private Xvfb screen with a temporary HOME: the
# desktop is tiled with noise, a capture selects 600 × 400 of it, the pointer rests on Extract
# Text (which starts the helper), Extract Text is clicked, and once the helper has been reading
# for 0.3 s it is stopped and the program sent SIGTERM. Each run starts the program afresh;
# prints each run's time, the median and the worst beside the goal (2 s), and whether a helper
# was left behind.
#   bench/ocr/quit-stopped-helper.sh [build dir]     (default: build/release; an optimised build)
# QUIT_BENCH_RUNS sets the number of runs (5). Not a test: it reports figures and fails only when
# the program cannot be driven.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export E2E_LIB=$root/tests/e2e/e2e-lib.sh VANTOREL_BINARY_DIR=$build
source "$E2E_LIB"
e2e_setup
export LANGUAGE=en LC_ALL=C.UTF-8
RUNS=${QUIT_BENCH_RUNS:-5}
GOAL_MS=2000

start_xvfb 1280x800
# A root tiled with a 256 × 256 bitmap of noise: the layout finds "lines" all over it, and their
# reading runs until its work bound, seconds of processor time.
python3 - "$E2E_HOME/noise.xbm" <<'EOF'
import random, sys
random.seed(52)
size = 256
values = ["0x%02x" % random.getrandbits(8) for _ in range(size * size // 8)]
rows = [", ".join(values[i:i + 12]) for i in range(0, len(values), 12)]
with open(sys.argv[1], "w") as f:
    f.write(f"#define noise_width {size}\n#define noise_height {size}\n"
            "static unsigned char noise_bits[] = {\n   " + ",\n   ".join(rows) + "};\n")
EOF
xsetroot -bitmap "$E2E_HOME/noise.xbm" -fg black -bg white
start_trayer

helper_pid() { pgrep -P "$APP_PID" -f vantorel-ocr-helper | head -n 1; }
helper_runs() { [ -n "$(helper_pid)" ]; }
processor_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# helper_reading PID TICKS: the helper has used processor time since TICKS.
helper_reading() { [ "$(processor_ticks "$1")" != "$2" ]; }
now_ms() { date +%s%3N; }
# ended PID: the process has exited (gone, or a zombie its parent has not reaped yet).
ended() { [ ! -e "/proc/$1/status" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

times=()
left=0
for ((run = 1; run <= RUNS; run++)); do
  start_app_launched
  open_capture 640 400
  select_region 300 200 900 600
  wait_for shown "Screenshot Toolbar" || fail "no capture toolbar"
  # Extract Text lies at x 363 to 393, y 2 to 34 within the toolbar; resting on it starts the helper.
  read -r tb_x tb_y _ _ <<<"$(window_geometry "$(visible_window "Screenshot Toolbar")")"
  xdotool mousemove $((tb_x + 377)) $((tb_y + 18)); sleep 0.1
  xdotool mousemove $((tb_x + 378)) $((tb_y + 18))
  wait_for helper_runs || fail "no text recognition helper was started"
  helper=$(helper_pid)
  # The warm-up's engines started: the helper idles until the reading.
  idle_ticks=""
  until [ "$idle_ticks" = "$(processor_ticks "$helper")" ]; do
    idle_ticks=$(processor_ticks "$helper"); sleep 1
  done
  xdotool click 1
  wait_for helper_reading "$helper" "$idle_ticks" || fail "the helper did not start reading"
  sleep 0.3
  kill -STOP "$helper"
  start=$(now_ms)
  kill -TERM "$APP_PID"
  until ended "$APP_PID"; do sleep 0.01; done
  end=$(now_ms)
  wait "$APP_PID" 2>/dev/null || true
  times+=($((end - start)))
  if ! WAIT_SECONDS=5 wait_for ended "$helper"; then
    left=$((left + 1))
    kill -KILL "$helper" 2>/dev/null || true
  fi
  printf 'run %d: SIGTERM → program ended %5d ms\n' "$run" "$((end - start))"
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((RUNS / 2))]}
worst=${sorted[$((RUNS - 1))]}
verdict() { [ "$1" -le "$GOAL_MS" ] && echo met || echo "NOT met"; }
printf 'SIGTERM with the helper stopped mid-reading → program ended: median %d ms, worst %d ms (goal ≤ %d ms: %s); helpers left behind: %d of %d\n' \
  "$median" "$worst" "$GOAL_MS" "$(verdict "$worst")" "$left" "$RUNS"
