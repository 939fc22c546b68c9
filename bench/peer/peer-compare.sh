#!/usr/bin/env bash
# The program beside its peer, Flameshot (Debian's `flameshot`), in one interleaved run: each
# measure taken by turns, ours then the peer's, on private X servers (Xvfb with a tray, trayer),
# both programs and their X server pinned to the same two cores, in a temporary HOME with its own
# XDG folders and session bus, without network (a network namespace of its own). Prints each
# measure's median for both, the ratio (ours / peer) and its goal:
#   start -> tray icon docked; idle RSS and threads 5 s after start; hot key -> overlay mapped and
#   -> first frame painted at 3840x2160 and 1920x1080; Ctrl+C on a full-screen selection ->
#   overlay gone and -> PNG readable by another program; RSS a while after the copies (one
#   minute), with a 4K capture open, and 65 s after the last capture.
# Our hot key is pressed as a keyboard would (XTest, grabbed by the program); the peer's is the
# command a desktop binds to its key (`flameshot gui`). RSS counts each program's processes
# (ours with its helpers; the peer's daemon with its capture process). peer_x_watch times the
# windows from the X server's events (bench/peer/XWatch.c); every wait has a deadline, a step
# that passes it prints "timed out" in its row, and the run goes on. A capture left open is
# closed with Esc, then its process is ended.
#   bench/peer/peer-compare.sh [build dir]      (default build/bench, the optimised build)
#   PEER_RUNS (10: runs per timed measure), PEER_COPY_RUNS (8), PEER_START_RUNS (10),
#   PEER_COPY_REST_SECONDS (60: after the copies), PEER_REST_SECONDS (65: after the last
#   capture), PEER_CORES ("2,3"), PEER_DEADLINE_SECONDS (20: each wait)
# Not a test: it reports figures and fails only when a program cannot be started.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd) || { echo "no build folder ${1:-$root/build/bench}" >&2; exit 1; }

# No network: the whole run in a network namespace of its own (its loopback down; the X server
# and the bus use Unix sockets), and in a process namespace of its own, where this script is
# the first process: it reaps the programs the watch started, and whatever is left ends with it.
if [ -z "${PEER_COMPARE_ISOLATED:-}" ]; then
  isolation=(unshare --net --pid --fork --kill-child --mount-proc)
  [ "$(id -u)" = 0 ] || isolation=(unshare --user --map-current-user --net --pid --fork --kill-child --mount-proc)
  "${isolation[@]}" true 2>/dev/null || { echo "cannot make a network namespace (${isolation[*]})" >&2; exit 1; }
  exec "${isolation[@]}" env PEER_COMPARE_ISOLATED=1 bash "$0" "$@"
fi

RUNS=${PEER_RUNS:-10}
COPY_RUNS=${PEER_COPY_RUNS:-8}
START_RUNS=${PEER_START_RUNS:-10}
COPY_REST=${PEER_COPY_REST_SECONDS:-60}
REST=${PEER_REST_SECONDS:-65}
CORES=${PEER_CORES:-2,3}
DEADLINE_MS=$((${PEER_DEADLINE_SECONDS:-20} * 1000))
OURS=$build/Vantorel/vantorel
WATCH=$build/bench/peer/peer_x_watch
PEER=$(command -v flameshot) || { echo "skipped: flameshot is not installed (Debian's package flameshot)"; exit 0; }
for tool in Xvfb trayer xdotool xclip dbus-daemon taskset xsetroot; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
if [ ! -x "$OURS" ] || [ ! -x "$WATCH" ]; then
  echo "building vantorel and peer_x_watch in $build" >&2
  cmake --build "$build" -j "${VANTOREL_JOBS:-$(nproc)}" --target vantorel vantorel-ocr-helper peer_x_watch >&2 || exit 1
fi
pinned=(taskset -c "$CORES")

# ---- the session: a temporary HOME, a bus, processes ended by id --------------------------
SCRATCH=$(mktemp -d /tmp/vantorel-peer-XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.3
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export HOME=$SCRATCH/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$HOME/runtime XDG_SESSION_TYPE=x11 LANGUAGE=en LC_ALL=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/flameshot" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb VANTOREL_PLATFORM=x11 VANTOREL_SESSION=x11
# The peer without its update check, start-up message and notifications (nothing a user would
# see in a capture).
printf '%s\n' '[General]' 'checkForUpdates=false' 'showStartupLaunchMessage=false' \
  'showDesktopNotification=false' 'startupLaunch=false' >"$XDG_CONFIG_HOME/flameshot/flameshot.ini"
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || { echo "no session bus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
PIDS+=("$(sed -n 2p <<<"$bus")")

note() { echo "-- $*" >&2; }
# wait_until SECONDS COMMAND…: polls until COMMAND succeeds; fails after SECONDS.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
alive() { kill -0 "$1" 2>/dev/null; }
all_gone() { local pid; for pid in "$@"; do alive "$pid" && return 1; done; return 0; }

xvfb_pid="" trayer_pid=""
# start_screen WxH: a private X server on the pinned cores, with a tray and a painted desktop.
start_screen() {
  local fifo number=""
  stop_screen
  fifo=$(mktemp -u "$SCRATCH/xvfb-XXXXXX")
  mkfifo "$fifo"
  "${pinned[@]}" Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  PIDS+=("$xvfb_pid")
  read -r -t 20 number <"$fifo"
  rm -f "$fifo"
  [ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  wait_until 20 xdpyinfo || { echo "Xvfb $DISPLAY does not answer" >&2; exit 1; }
  # A desktop with detail, so that an encoded picture is not trivially small.
  xsetroot -mod 16 16 -fg '#5a6e8c' -bg '#c8b48c'
  "${pinned[@]}" trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
    >/dev/null 2>&1 &
  trayer_pid=$!
  PIDS+=("$trayer_pid")
  wait_until 20 xdotool search --name '^panel$' || { echo "the tray did not start" >&2; exit 1; }
}
stop_screen() {
  [ -n "$trayer_pid" ] && { kill "$trayer_pid" 2>/dev/null; wait "$trayer_pid" 2>/dev/null; }
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  trayer_pid="" xvfb_pid=""
}

# ---- the two programs ------------------------------------------------------------------------
# Per program: its command, how its capture is asked for, and its main process once started.
declare -A main_pid=([ours]="" [peer]="")
start_command() {  # start_command WHO: the command that starts WHO's tray program
  case $1 in
    ours) echo "${pinned[*]} $OURS" ;;
    peer) echo "${pinned[*]} $PEER" ;;
  esac
}
capture_command() {  # capture_command WHO: what a press of WHO's hot key runs
  case $1 in
    ours) echo "xdotool key super+shift+s" ;;
    peer) echo "${pinned[*]} $PEER gui" ;;
  esac
}
# tree_pids PID: PID and its descendants.
tree_pids() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_pids "$child"; done
}
# peer_captures: the peer's capture processes (`flameshot gui`) of this run.
peer_captures() {
  local pid
  for pid in $(pgrep -x flameshot); do
    [ "$pid" != "${main_pid[peer]}" ] && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && echo "$pid"
  done
  return 0
}
# program_pids WHO: every process of WHO (the peer's capture runs in a process of its own).
program_pids() {
  local pid
  [ -n "${main_pid[$1]}" ] && alive "${main_pid[$1]}" && tree_pids "${main_pid[$1]}"
  if [ "$1" = peer ]; then
    for pid in $(peer_captures); do tree_pids "$pid"; done
  fi
}
rss_mb() {  # rss_mb WHO: the resident memory of all WHO's processes, MB
  program_pids "$1" | sort -u | while read -r pid; do awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null; done \
    | awk '{s += $1} END {printf "%.1f\n", s / 1024}'
}
threads() { awk '/^Threads:/ {print $2}' "/proc/${main_pid[$1]}/status" 2>/dev/null; }

# stop_program WHO: SIGTERM, then SIGKILL on a deadline, for each of its processes.
stop_program() {
  local pids pid
  pids=$(program_pids "$1" | sort -u)
  [ -n "$pids" ] || { main_pid[$1]=""; return; }
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  # shellcheck disable=SC2086
  wait_until 10 all_gone $pids || for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  main_pid[$1]=""
}
# launch WHO: starts WHO and waits for its tray icon; sets DOCKED to the milliseconds or "timed
# out".
launch() {
  local out pid
  DOCKED="timed out"
  out=$(cd "$HOME" && "$WATCH" "$DEADLINE_MS" tray -- $(start_command "$1") 2>>"$SCRATCH/$1.log")
  pid=$(sed -n 's/^pid //p' <<<"$out")
  [ -n "$pid" ] || { echo "could not start $1" >&2; exit 1; }
  main_pid[$1]=$pid
  PIDS+=("$pid")
  grep -q '^docked ' <<<"$out" && DOCKED=$(sed -n 's/^docked //p' <<<"$out")
  return 0
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
hidden() { ! viewable "$1"; }
# overlay_window: a shown window covering the whole screen (a capture's), if any.
overlay_window() {
  local window w h
  for window in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    viewable "$window" || continue
    read -r w h < <(xwininfo -id "$window" 2>/dev/null | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w + 0, h + 0}')
    [ "$w" -ge "$SCREEN_W" ] && [ "$h" -ge "$SCREEN_H" ] && { echo "$window"; return 0; }
  done
  return 1
}
# close_capture WHO [WINDOW]: Esc until the capture's window (WINDOW, else any shown over the
# whole screen) is gone; when it stays (an earlier run hung here), the peer's capture process is
# ended, or our program started again.
close_capture() {
  local window=${2:-} pid
  [ -n "$window" ] || window=$(overlay_window) || return 0
  for _ in 1 2 3; do
    viewable "$window" || return 0
    xdotool windowfocus "$window" 2>/dev/null
    xdotool key Escape
    wait_until 3 hidden "$window" && return 0
  done
  note "the $1 capture stayed open after Esc: its process is ended"
  if [ "$1" = peer ]; then
    for pid in $(peer_captures); do kill -9 "$pid" 2>/dev/null; done
  else
    stop_program ours
    launch ours
  fi
}
# The peer's capture processes end after their capture; one still closing would take the next
# press's screen.
peer_settled() { [ -z "$(peer_captures)" ]; }
settle() { [ "$1" = peer ] && { wait_until 10 peer_settled || note "a capture process of the peer is still running"; }; sleep 0.5; }

# open_capture WHO: the hot key, timed; sets MAPPED, PAINTED ("timed out" when not seen) and
# WINDOW.
open_capture() {
  local out
  MAPPED="timed out" PAINTED="timed out" WINDOW=""
  # The pointer away from the corner watched for the first frame.
  xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
  out=$("$WATCH" "$DEADLINE_MS" overlay 40 $((SCREEN_H - 40)) -- $(capture_command "$1") 2>>"$SCRATCH/$1.log")
  if grep -q '^mapped ' <<<"$out"; then
    read -r _ MAPPED WINDOW <<<"$(grep '^mapped ' <<<"$out")"
  fi
  grep -q '^painted ' <<<"$out" && PAINTED=$(sed -n 's/^painted //p' <<<"$out")
  [ -n "$WINDOW" ]
}

# select_all: a drag over the whole screen, as a user selects it.
select_all() {
  xdotool mousemove 0 0 mousedown 1
  xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
  xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
  xdotool mouseup 1
  sleep 0.5
}
png_readable() {  # png_readable FILE: the clipboard holds a whole PNG (its signature and its end)
  timeout 10 xclip -selection clipboard -t image/png -o >"$1" 2>/dev/null || return 1
  [ "$(head -c 4 "$1" | tail -c 3)" = PNG ] && [ "$(tail -c 8 "$1" | head -c 4)" = IEND ]
}
# copy_capture WHO: a full-screen selection and Ctrl+C; sets GONE and READABLE (milliseconds
# from the key, or "timed out").
copy_capture() {
  local out start png=$SCRATCH/paste.png deadline
  GONE="timed out" READABLE="timed out"
  # Another program's text on the clipboard first: a PNG seen afterwards is this copy's.
  printf 'before' | timeout 5 xclip -selection clipboard -loops 1 >/dev/null 2>&1 &
  wait_until 5 bash -c '[ "$(xclip -selection clipboard -o 2>/dev/null)" = before ]'
  open_capture "$1" || { note "$1: the capture did not open for the copy"; close_capture "$1" "$WINDOW"; return; }
  sleep 0.5
  select_all
  out=$("$WATCH" "$DEADLINE_MS" gone "$WINDOW" -- xdotool key ctrl+c 2>>"$SCRATCH/$1.log")
  start=$(sed -n 's/^start //p' <<<"$out")
  grep -q '^gone ' <<<"$out" && GONE=$(sed -n 's/^gone //p' <<<"$out")
  deadline=$((SECONDS + DEADLINE_MS / 1000))
  until png_readable "$png"; do
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.02
  done
  png_readable "$png" && READABLE=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", (b - a) * 1000}')
  close_capture "$1" "$WINDOW"
}

# ---- figures ---------------------------------------------------------------------------------
declare -A samples=()
add() { samples[$1,$2]+="$3"$'\n'; }  # add MEASURE WHO VALUE
median() {  # median MEASURE WHO: of the numbers ("timed out" counted apart)
  local values
  values=$(printf '%s' "${samples[$1,$2]:-}" | grep -E '^[0-9.]+$' | sort -g)
  [ -n "$values" ] || { echo "timed out"; return; }
  awk '{v[NR] = $1} END {printf "%.1f", v[int((NR + 1) / 2)]}' <<<"$values"
}
counts() {  # "N" or "N, M timed out"
  local all ok
  all=$(printf '%s' "${samples[$1,$2]:-}" | grep -c .)
  ok=$(printf '%s' "${samples[$1,$2]:-}" | grep -cE '^[0-9.]+$')
  [ "$all" = "$ok" ] && echo "$all" || echo "$ok, $((all - ok)) timed out"
}
ROWS=()
# result LABEL MEASURE UNIT GOAL: one row, ours beside the peer's, the ratio beside its goal
# ("<= 0.25", "<= 1", or "-" for none; "<= 50 ms" is a goal for our own figure).
result() {
  local label=$1 measure=$2 unit=$3 goal=$4 a b ratio verdict mine
  a=$(median "$measure" ours) b=$(median "$measure" peer)
  if [[ $a == "timed out" || $b == "timed out" ]]; then
    ratio="-" verdict="timed out"
  else
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    # The figure the goal is about: ours alone for a goal in ms, else the ratio.
    mine=$ratio
    [[ $goal == *" ms" ]] && mine=$a
    if [ "$goal" = "-" ]; then verdict=""
    elif awk -v r="$mine" -v g="$(awk '{print $2}' <<<"$goal")" 'BEGIN {exit !(r <= g)}'; then verdict="met"
    else verdict="NOT met"; fi
  fi
  ROWS+=("$(printf '%-58s %10s %10s %-4s %6s  %-9s %s' "$label ($(counts "$measure" ours)/$(counts "$measure" peer))" "$a" "$b" "$unit" "$ratio" "$goal" "$verdict")")
}

echo "peer comparison: Vantorel ($OURS) and $($PEER --version 2>/dev/null | head -n 1), cores $CORES"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# time_overlays SUFFIX: hot key -> overlay mapped and -> first frame painted, $RUNS runs of each
# program taken in turn, into the rows mapSUFFIX and paintSUFFIX.
time_overlays() {
  note "hot key -> overlay at ${SCREEN_W}x${SCREEN_H}, $RUNS runs each"
  local run who
  for run in $(seq "$RUNS"); do
    for who in ours peer; do
      open_capture "$who" || note "$who: no overlay (run $run)"
      add "map$1" "$who" "$MAPPED"
      add "paint$1" "$who" "$PAINTED"
      sleep 0.3
      close_capture "$who" "$WINDOW"
      settle "$who"
    done
  done
}

# ---- 3840 x 2160 -------------------------------------------------------------------------
SCREEN_W=3840 SCREEN_H=2160
start_screen ${SCREEN_W}x${SCREEN_H}
note "start -> tray icon docked, $START_RUNS runs each"
for run in $(seq "$START_RUNS"); do
  for who in ours peer; do
    launch "$who"
    add start "$who" "$DOCKED"
    stop_program "$who"
    sleep 0.5
  done
done

note "idle, 5 s after start"
for who in ours peer; do launch "$who"; done
sleep 5
for who in ours peer; do add idle_rss "$who" "$(rss_mb "$who")"; add idle_threads "$who" "$(threads "$who")"; done

time_overlays 4k

note "Ctrl+C on a full-screen selection, $COPY_RUNS runs each"
for run in $(seq "$COPY_RUNS"); do
  for who in ours peer; do
    copy_capture "$who"
    add gone "$who" "$GONE"
    add readable "$who" "$READABLE"
    settle "$who"
  done
done
note "RSS $COPY_REST s after the copies"
sleep "$COPY_REST"
for who in ours peer; do add rss_copy "$who" "$(rss_mb "$who")"; done

note "RSS with a 4K capture open"
for who in ours peer; do
  if open_capture "$who"; then
    sleep 2
    add rss_open "$who" "$(rss_mb "$who")"
  else
    add rss_open "$who" "timed out"
  fi
  close_capture "$who" "$WINDOW"
  settle "$who"
done
note "RSS $REST s after the last capture"
sleep "$REST"
for who in ours peer; do add rss_rest "$who" "$(rss_mb "$who")"; stop_program "$who"; done

# ---- 1920 x 1080 -------------------------------------------------------------------------
SCREEN_W=1920 SCREEN_H=1080
start_screen ${SCREEN_W}x${SCREEN_H}
for who in ours peer; do launch "$who"; done
sleep 2
time_overlays 1080
for who in ours peer; do stop_program "$who"; done
stop_screen

echo
printf '%-58s %10s %10s %-4s %6s  %-9s %s\n' "measure (runs ours/peer)" "ours" "peer" "" "ratio" "goal" ""
result "start -> tray icon docked" start ms "<= 1"
result "idle RSS, 5 s after start" idle_rss MB "-"
result "idle threads, 5 s after start" idle_threads "" "-"
result "hot key -> overlay mapped, 3840x2160" map4k ms "<= 0.25"
result "hot key -> first frame painted, 3840x2160" paint4k ms "<= 0.25"
result "hot key -> overlay mapped, 1920x1080" map1080 ms "<= 0.25"
result "hot key -> first frame painted, 1920x1080" paint1080 ms "<= 0.25"
result "Ctrl+C on a 4K selection -> overlay gone" gone ms "<= 50 ms"
result "Ctrl+C -> PNG readable by another program" readable ms "-"
result "RSS ${COPY_REST} s after the copies" rss_copy MB "<= 1.5"
result "RSS with a 4K capture open" rss_open MB "<= 1"
result "RSS ${REST} s after the last capture" rss_rest MB "<= 1"
printf '%s\n' "${ROWS[@]}"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
