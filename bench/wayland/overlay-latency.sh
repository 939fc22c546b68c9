#!/usr/bin/env bash
# Hot key -> capture overlay shown, in headless Wayland sessions of sway, GNOME and KDE (the
# sessions of the end-to-end tests tests/e2e/wayland-*), each figure beside its goal and beside
# the bare capture call's own time in the same session (wayland_capture_bench, with the backend
# the program picks). Per desktop: the program started as in that session, then N timed presses
# of its capture hot key (after one untimed first press), each timed from just before the key is
# sent until an overlay shows on each output: sway's window event as it maps them, the X windows
# viewable for the XWayland desktops; the hot key again closes each capture. On GNOME also the
# first frame of mutter's screen cast of each monitor (mutter-cast.py), beside the portal
# screenshot the program uses there. Then whether a capture left a file in the home folder and
# whether any asked for an answer. A desktop that cannot start here is reported as skipped.
#   bench/wayland/overlay-latency.sh [build dir]     (default build/bench, the optimised build)
#   WAYLAND_BENCH_PRESSES (10), WAYLAND_BENCH_DESKTOPS ("sway gnome kde"), VANTOREL_JOBS (build jobs),
#   WAYLAND_BENCH_PAUSE_SECONDS (2: between a capture's close and the next press)
# Needs root (the sessions run as an unprivileged user in namespaces of their own). Exit status
# non-zero only when a desktop that started could not be driven.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd) || { echo "no build folder ${1:-$root/build/bench}" >&2; exit 1; }
presses=${WAYLAND_BENCH_PRESSES:-10}

# The programs the sessions need; a build made before this bench existed may lack one.
needed=(Vantorel/vantorel bench/capture/wayland_capture_bench)
missing=()
for target in "${needed[@]}"; do [ -x "$build/$target" ] || missing+=("$(basename "$target")"); done
# The keyboards of the sessions: sway's virtual keyboard and KWin's fake input (made only where
# plasma-wayland-protocols is installed; without it the KDE part says so and is skipped).
input_tool() { find "$build" -name "$1" -type f -executable | head -n 1; }
virtual_input=$(input_tool sway_virtual_input)
[ -n "$virtual_input" ] || missing+=(sway_virtual_input)
fake_input=$(input_tool kde_fake_input)
if [ -z "$fake_input" ] && cmake --build "$build" --target help 2>/dev/null | grep -qw kde_fake_input; then
  missing+=(kde_fake_input)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "building ${missing[*]} in $build" >&2
  cmake --build "$build" -j "${VANTOREL_JOBS:-$(nproc)}" --target "${missing[@]}" >&2 || exit 1
  virtual_input=$(input_tool sway_virtual_input)
  fake_input=$(input_tool kde_fake_input)
fi

export E2E_LIB=$root/tests/e2e/e2e-lib.sh VANTOREL_SOURCE_DIR=$root VANTOREL_BINARY_DIR=$build
export VANTOREL_BIN=$build/Vantorel/vantorel WAYLAND_CAPTURE_BENCH=$build/bench/capture/wayland_capture_bench
export SWAY_VIRTUAL_INPUT=$virtual_input KDE_FAKE_INPUT=$fake_input BENCH_DIR=$root/bench/wayland BENCH_PRESSES=$presses
export BENCH_PAUSE_SECONDS=${WAYLAND_BENCH_PAUSE_SECONDS:-2}
# The sessions' own waits: generous, as on a loaded machine a desktop takes long to start.
export E2E_WAIT_SECONDS=${E2E_WAIT_SECONDS:-120}

echo "hot key -> overlay shown, $presses presses per desktop (the first press before them not counted)"
undriven=()
for desktop in ${WAYLAND_BENCH_DESKTOPS:-sway gnome kde}; do
  log=$(mktemp /tmp/vantorel-wlbench-XXXXXX.log)
  echo "== $desktop (load average $(cut -d' ' -f1-3 /proc/loadavg) at the start)"
  bash "$BENCH_DIR/desktops/$desktop.sh" 2>"$log"
  status=$?
  case $status in
    0) echo "  (load average $(cut -d' ' -f1-3 /proc/loadavg) at the end)" ;;
    77) echo "  skipped: $(grep '^SKIP: ' "$log" | tail -n 1 | cut -c7- | head -c 600)" ;;
    *)
      echo "  FAILED (exit status $status): the program could not be driven; the end of its log:"
      tail -n 30 "$log" | sed 's/^/    /'
      undriven+=("$desktop")
      ;;
  esac
  rm -f "$log"
done
if [ ${#undriven[@]} -gt 0 ]; then
  echo "could not drive the program on: ${undriven[*]}"
  exit 1
fi
