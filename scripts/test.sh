#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test
# (one CTest test per GoogleTest suite, see sandpiper_tests() in cmake/Sandpiper.cmake).
# BUILD_DIR picks the build folder, JOBS the parallel jobs; other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wall-clock seconds of each stage, printed when the script ends (also when a stage fails), and
# the CPU seconds its commands used (user and system, from bash's `times`): on a busy machine the
# wall time grows with the load, the CPU time much less.
declare -A took=() cpu=()
times_file=$(mktemp)
cpu_now() {  # sets cpu_total: the CPU seconds of the script's finished child processes so far
  local user sys
  times >"$times_file"  # in this shell: a subshell does not see its parent's children
  { read -r _; read -r user sys; } <"$times_file"
  cpu_total=$(awk -v u="$user" -v s="$sys" 'function sec(t,  m) { m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t }
    BEGIN { printf "%d", sec(u) + sec(s) }')
}
stage_start=$SECONDS
cpu_now
stage_cpu=$cpu_total
stage_done() {
  cpu_now
  took[$1]=$((SECONDS - stage_start)); cpu[$1]=$((cpu_total - stage_cpu))
  stage_start=$SECONDS; stage_cpu=$cpu_total
}
report() {
  if command -v ccache >/dev/null && [ -n "${CCACHE_STATSLOG:-}" ]; then
    echo "-- ccache ($(ccache --get-config cache_dir)), this run:"
    if [ -f "$CCACHE_STATSLOG" ]; then ccache --show-log-stats | grep -v "^Local storage:$"
    else echo "  nothing compiled"; fi
    ccache --show-stats | grep "Cache size"
  fi
  echo "-- times on $(nproc) CPUs, JOBS=$JOBS: install ${took[install]:-?} s, configure ${took[configure]:-?} s," \
       "build ${took[build]:-?} s, tests ${took[tests]:-?} s (a ? is a stage that did not end)"
  echo "-- CPU time: install ${cpu[install]:-?} s, configure ${cpu[configure]:-?} s," \
       "build ${cpu[build]:-?} s, tests ${cpu[tests]:-?} s"
  rm -f "$times_file"
}
JOBS=${JOBS:-$(nproc)}
trap report EXIT
bash scripts/install-deps.sh
stage_done install
BUILD=${BUILD_DIR:-build/asan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANDPIPER_SANITIZE=ON >/dev/null
stage_done configure
if command -v ccache >/dev/null; then
  # This run's compilations are counted in a log of their own and shown when the script ends.
  export CCACHE_STATSLOG
  CCACHE_STATSLOG=$(realpath "$BUILD")/ccache-stats.log
  rm -f "$CCACHE_STATSLOG"
fi
cmake --build "$BUILD" -j "$JOBS"
stage_done build
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"
stage_done tests
