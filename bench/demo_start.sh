#!/usr/bin/env bash
# The time from `bash scripts/run.sh` to the program's main window mapped, on a demo machine made
# before, as a user runs it a second time: no DISPLAY (run.sh starts its Xvfb), the packages
# checked and the build brought up to date by run.sh itself unless BUILD_DIR is given (then
# run.sh neither checks nor builds, as its header says).
#
#   bash bench/demo_start.sh [ROUNDS] [MACHINE]
#
# ROUNDS (5) runs one after the other on MACHINE (build/demo-machine-bench; made by the first
# round when missing, a round that is then left out of the figures). Each round prints the
# seconds from the command to each of run.sh's stage lines and to the mapped window ("Pebble一键重装
# 系统", 1020x670, found with xwininfo every 20 ms), then the run is ended (TERM to its session:
# run.sh's own clean-up lets the machine go). At the end: the median and the spread of the
# command-to-window figure, and the load averages seen before and after (the machine may be
# shared: the figure is only as idle as they say).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
rounds=${1:-5}
root=$(realpath -m "${2:-$repo/build/demo-machine-bench}")
work=$(mktemp -d)
trap 'stop; rm -rf "$work"' EXIT

# The e2e runs' helpers: now_ms, stop_run (TERM to the run's session) and the windows by title.
source "$repo/tests/app/demo_e2e_lib.sh"
stop() {
  stop_run 600
  runpid=""
  # run.sh lets the machine's volumes go as it ends; whatever a killed run left goes here.
  [ ! -d "$root" ] || bash "$repo/scripts/demo-machine.sh" release "$root"
}
mapped() { has_window 'Pebble一键重装系统' 1020x670; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
figures=()
for round in $(seq 1 "$rounds"); do
  made_before=1
  [ -f "$root/demo/ready" ] || made_before=0
  log="$work/run-$round.log"
  stamps="$work/stamps-$round.txt"
  : > "$stamps"
  : > "$log"  # made here: the background run opens it only when it gets to it
  started=$(now_ms)
  env -u DISPLAY SANDPIPER_MACHINE="$root" setsid bash "$repo/scripts/run.sh" >> "$log" 2>&1 &
  runpid=$!
  # Every 20 ms: the stage lines that came since the last look, with the time they were seen.
  seen=0
  display=""
  deadline=$((SECONDS + 3600))
  while :; do
    lines=$(wc -l < "$log")
    if [ "$lines" -gt "$seen" ]; then
      t=$(($(now_ms) - started))
      sed -n "$((seen + 1)),${lines}p" "$log" | sed -n "s/^Sandpiper: \(\[[0-9]\/6\] [a-z ]*\).*/  \1 seen at $t ms/p" >> "$stamps"
      seen=$lines
    fi
    [ -n "$display" ] || display=$(sed -n 's/^Sandpiper: display \(:[0-9]*\).*/\1/p' "$log" | head -n1)
    [ -n "$display" ] && mapped && break
    kill -0 "$runpid" 2>/dev/null && [ $SECONDS -lt $deadline ] || { cat "$log"; echo "no main window" >&2; exit 1; }
    sleep 0.02
  done
  shown=$(($(now_ms) - started))
  stop
  echo "round $round$([ $made_before = 1 ] || echo ' (demo machine made in this round: left out)'):"
  cat "$stamps"
  echo "  main window mapped at $shown ms"
  [ $made_before = 1 ] && figures+=("$shown")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#figures[@]} -gt 0 ]; then
  sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
  n=${#figures[@]}
  median=$(printf '%s\n' "$sorted" | sed -n "$(((n + 1) / 2))p")
  echo "run.sh to the main window, demo machine made before: median $median ms of $n rounds" \
       "(from $(printf '%s\n' "$sorted" | head -n1) to $(printf '%s\n' "$sorted" | tail -n1) ms)"
fi
