#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test
# (one CTest test per GoogleTest suite, see sandpiper_tests() in cmake/Sandpiper.cmake).
# BUILD_DIR picks the build folder, JOBS the parallel jobs; other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wall-clock seconds of each stage, printed when the script ends (also when a stage fails).
declare -A took=()
stage_start=$SECONDS
stage_done() { took[$1]=$((SECONDS - stage_start)); stage_start=$SECONDS; }
report() {
  if command -v ccache >/dev/null && [ -n "${CCACHE_STATSLOG:-}" ]; then
    echo "-- ccache ($(ccache --get-config cache_dir)), this run:"
    if [ -f "$CCACHE_STATSLOG" ]; then ccache --show-log-stats | grep -v "^Local storage:$"
    else echo "  nothing compiled"; fi
    ccache --show-stats | grep "Cache size"
  fi
  echo "-- times on $(nproc) CPUs, JOBS=$JOBS: install ${took[install]:-?} s, configure ${took[configure]:-?} s," \
       "build ${took[build]:-?} s, tests ${took[tests]:-?} s (a ? is a stage that did not end)"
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
