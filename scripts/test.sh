#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test
# (one CTest test per GoogleTest suite, see sandpiper_tests() in cmake/Sandpiper.cmake).
# BUILD_DIR picks the build folder, JOBS the parallel jobs; other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANDPIPER_SANITIZE=ON >/dev/null
if command -v ccache >/dev/null; then
  # This run's compilations are counted in a log of their own and shown when the script ends.
  export CCACHE_STATSLOG
  CCACHE_STATSLOG=$(realpath "$BUILD")/ccache-stats.log
  rm -f "$CCACHE_STATSLOG"
  trap 'echo "-- ccache ($(ccache --get-config cache_dir)), this run:"
        if [ -f "$CCACHE_STATSLOG" ]; then ccache --show-log-stats | grep -v "^Local storage:$"
        else echo "  nothing compiled"; fi
        ccache --show-stats | grep "Cache size"' EXIT
fi
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"
