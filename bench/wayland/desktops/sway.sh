#!/usr/bin/env bash
# The sway part of overlay-latency.sh: runs sway-session.sh in the sway end-to-end test's
# session (tests/e2e/wayland-sway/sway-desktop.sh). Exit status 77 when sway cannot run here.
source "$E2E_LIB"
source "$VANTOREL_SOURCE_DIR/tests/e2e/wayland-sway/sway-desktop.sh"
sway_run "$BENCH_DIR/desktops/sway-session.sh" BENCH_DIR="$BENCH_DIR" BENCH_PRESSES="$BENCH_PRESSES" \
  BENCH_PAUSE_SECONDS="$BENCH_PAUSE_SECONDS" WAYLAND_CAPTURE_BENCH="$WAYLAND_CAPTURE_BENCH"
