# Shared by the desktops' parts of overlay-latency.sh: figures and the rows that print them.
# Results go to standard output, progress to standard error.

# stats: "MIN MEDIAN MAX COUNT" of the numbers on standard input (the median of an even count
# is the upper middle one, as in the C++ benches).
stats() { sort -g | awk '{v[NR] = $1} END {if (NR) printf "%.0f %.0f %.0f %d\n", v[1], v[int(NR / 2) + 1], v[NR], NR}'; }
# ms_between T0 T1: milliseconds from T0 to T1 (seconds since the epoch).
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f\n", (b - a) * 1000}'; }

# row LABEL "MIN MEDIAN MAX COUNT" [GOAL_MS]: one figure, beside its goal when it has one.
row() {
  local label=$1 min median max count goal=${3:-}
  read -r min median max count <<<"$2"
  if [ -z "$goal" ]; then
    printf '  %-52s min %6s  median %6s  max %6s ms  (%s)\n' "$label" "$min" "$median" "$max" "$count"
  elif [ "$median" -le "$goal" ]; then
    printf '  %-52s min %6s  median %6s  max %6s ms  (%s)  goal <= %s ms: median within\n' "$label" "$min" "$median" "$max" "$count" "$goal"
  else
    printf '  %-52s min %6s  median %6s  max %6s ms  (%s)  goal <= %s ms: median OVER\n' "$label" "$min" "$median" "$max" "$count" "$goal"
  fi
}
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
# load_note MAX: says whether the machine was quiet enough for a goal set at a load average of
# at most MAX (the one-minute figure now).
load_note() {
  local now
  now=$(cut -d' ' -f1 /proc/loadavg)
  if awk -v n="$now" -v m="$1" 'BEGIN {exit !(n <= m)}'; then
    echo "  the goal is set for a load average <= $1; it was $now: comparable"
  else
    echo "  the goal is set for a load average <= $1; it was $now: NOT comparable (a busy machine)"
  fi
}

# watched_time LOG N COUNT: the time (first field) of the Nth line of a watcher's LOG whose
# second field is COUNT; fails while there is none.
watched_time() { awk -v n="$2" -v c="$3" '$2 == c && ++k == n {print $1; found = 1; exit} END {exit !found}' "$1"; }

# capture_bench_row OUTPUT: the row of wayland_capture_bench's OUTPUT ("captureDisplays: median
# M ms, min A, max B"), with the number of runs.
capture_bench_row() {
  local line runs
  line=$(grep '^captureDisplays: median' <<<"$1") || { echo "  bare capture: no figure; wayland_capture_bench said: $(tail -n 3 <<<"$1" | tr '\n' ' ')"; return; }
  runs=$(sed -n 's/.*, \([0-9]*\) runs$/\1/p' <<<"$1" | head -n 1)
  row "bare captureDisplays() (wayland_capture_bench)" \
    "$(awk '{gsub(/,/, ""); printf "%.0f %.0f %.0f", $6, $3, $8}' <<<"$line") ${runs:-?}"
}

# home_files HOME: the files in a home folder outside its hidden folders (where a screenshot
# left behind would show to the user), one path a line.
home_files() { find "$1" -path "$1/.*" -prune -o -type f -print | sort; }
# left_files BEFORE_LIST HOME: the files of HOME that BEFORE_LIST did not have.
left_files() { home_files "$2" | comm -13 "$1" -; }
files_row() { # files_row BEFORE_LIST HOME
  local left
  left=$(left_files "$1" "$2")
  if [ -z "$left" ]; then
    echo "  files left in the home folder after the captures: none"
  else
    echo "  files left in the home folder after the captures: $(wc -l <<<"$left"): $(sed "s|^$2/|~/|" <<<"$left" | head -n 5 | paste -sd' ')"
  fi
}

# The program's log lines stamped to the millisecond, in UTC (Qt's own message pattern), so that
# a press can be split where the program first hears of it; with the program's capture steps
# (its debug category com.vantorel.capture.timing), to split it further.
APP_LOG_ENV=(TZ=UTC "QT_MESSAGE_PATTERN=%{time yyyy-MM-dd HH:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}"
  "QT_LOGGING_RULES=com.vantorel.capture.timing.debug=true")

# step_rows LOG TEXT: one row per step of the program's capture (in the order they came), the
# milliseconds from the line holding TEXT to the step's first line. A request that starts a
# capture task counts (one that closes a capture starts none), except the first.
step_rows() {
  local step steps
  steps=$(awk -v text="$2" '
    function ms(line,  t) { split(substr(line, 12, 12), t, ":"); return (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 }
    function flush() { if (started && ++opened > 1) printf "%s", block; block = ""; started = 0 }
    index($0, text) { flush(); start = ms($0); split("", seen); next }
    index($0, "com.vantorel.capture.timing: ") {
      step = substr($0, index($0, "timing: ") + 8)
      if (step == "capture task starting") started = 1
      if (!(step in seen)) { seen[step] = 1; block = block sprintf("%s\t%.0f\n", step, ms($0) - start) }
    }
    END { flush() }' "$1")
  cut -f1 <<<"$steps" | awk 'NF && !seen[$0]++' | while IFS= read -r step; do
    row "    heard -> $step" "$(awk -F'\t' -v s="$step" '$1 == s {print $2}' <<<"$steps" | stats)"
  done
}
# logged_after LOG TEXT SECONDS: the time (seconds since the epoch) of the first line of LOG
# holding TEXT logged at or after SECONDS (to the millisecond).
logged_after() {
  local after stamp
  after=$(date -u -d "@$3" +"%Y-%m-%d %H:%M:%S.%3N")
  stamp=$(grep -F -- "$2" "$1" | cut -c1-23 | awk -v a="$after" '$0 >= a {print; exit}')
  [ -n "$stamp" ] && date -u -d "$stamp" +%s.%N
}

# time_presses PRESS TEXT [CLOSE]: BENCH_PRESSES + 1 presses of the capture key through the function
# PRESS, which sets PRESS_SENT to the moment the key went out. Each is timed until the watcher's
# log $WATCH shows both overlays, and split where the program's log first holds TEXT; the key
# again closes the capture. The first press is kept apart (first), the others give latencies,
# lag (how much later the polls confirmed the maps), heard and after.
time_presses() {
  local press_key=$1 text=$2 close=${3:-$1} press shown ms request
  PRESS_TEXT=$text
  first="" latencies=() lag=() heard=() after=()
  for press in $(seq 1 $((BENCH_PRESSES + 1))); do
    "$press_key"
    wait_for watched_time "$WATCH" "$press" 2 || { app_log >&2; fail "press $press did not show two overlays: $(tail -n 3 "$WATCH")"; }
    shown=$(watched_time "$WATCH" "$press" 2)
    ms=$(ms_between "$PRESS_SENT" "$shown")
    lag+=("$(awk -v t="$shown" '$1 == t {printf "%.1f\n", ($3 - $1) * 1000}' "$WATCH")")
    note "press $press: $ms ms"
    if [ -z "$first" ]; then first=$ms; else
      latencies+=("$ms")
      request=$(logged_after "$DESKTOP_SCRATCH/app.log" "$text" "$PRESS_SENT") \
        || fail "the program logged no capture request for press $press"
      heard+=("$(ms_between "$PRESS_SENT" "$request")") after+=("$(ms_between "$request" "$shown")")
    fi
    # The key again (or CLOSE) closes a plain capture.
    "$close"
    wait_for watched_time "$WATCH" $((press + 1)) 0 \
      || { app_log | tail -n 40 >&2; fail "the key did not close the capture of press $press: $(tail -n 3 "$WATCH")"; }
    # A pause, as between a user's captures: back to back, a press would also time the clean-up
    # of the capture before.
    sleep "$BENCH_PAUSE_SECONDS"
  done
}

# bare_capture: runs wayland_capture_bench in the session, BENCH_PRESSES captures; sets bare to
# what it printed.
bare_capture() {
  note "the bare capture in the same session"
  user_command timeout 600 "$WAYLAND_CAPTURE_BENCH" "$BENCH_PRESSES"
  bare=$("${USER_COMMAND[@]}" 2>&1) || fail "wayland_capture_bench failed: $bare"
  note "$bare"
}

# press_rows SESSION OUTPUTS: the session's line, then time_presses' figures beside the goal
# ($GOAL_MS) and the bare capture's row; OUTPUTS names the screens ("monitor", "output").
press_rows() {
  echo "  session: $1"
  row "hot key -> overlay on each $2 (mapped)" "$(printf '%s\n' "${latencies[@]}" | stats)" "$GOAL_MS"
  row "  hot key -> the program hears it (its log)" "$(printf '%s\n' "${heard[@]}" | stats)"
  row "  heard -> overlay on each output" "$(printf '%s\n' "${after[@]}" | stats)"
  step_rows "$DESKTOP_SCRATCH/app.log" "$PRESS_TEXT"
  echo "  first press, not counted: $first ms; the polls confirmed the maps $(printf '%s\n' "${lag[@]}" | stats | cut -d' ' -f2) ms later (median)"
  capture_bench_row "$bare"
}
