#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on the demo machine: a machine root
# beside the build (build/demo-machine unless SANDPIPER_MACHINE names one), made once by
# scripts/demo-machine.sh, with the maker-api stand-in on loopback TLS for the program's server.
#
#   bash scripts/run.sh [--reset-demo] [program switches...]
#
# --reset-demo makes the demo machine anew. BUILD_DIR names the build tree (build/release by
# default); a tree that already holds the program is used as it is (nothing configured or built
# but what the demo still lacks), so BUILD_DIR=build/asan runs that tree's program. Without a
# display an Xvfb of its own is started (not for /snapshot=, which draws off-screen); the line
# "Sandpiper: display :N" names it (a screenshot: xwd -root -display :N | xwdtopnm | pnmtopng).
#
# One run at a time per demo machine: the machine's folder is locked (flock) before anything is
# touched, and a second run says which display the running one has, brings the running program's
# window to the front (restored when it was minimised, as a second start of the program does) and
# exits with 75. Each stage prints one line; when the run ends the program's log is copied out of
# the machine's system disk to <machine>/logs/VTLog.log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started_ms=$(date +%s%3N)
say() { echo "Sandpiper: $*"; }
elapsed() { local ms=$(($(date +%s%3N) - started_ms)); printf '%d.%01d s' $((ms / 1000)) $((ms % 1000 / 100)); }

root=$(realpath -m "${SANDPIPER_MACHINE:-$repo/build/demo-machine}")

# ---- One run at a time ----------------------------------------------------------------------
# The lock is held by flock(1) itself while this script runs again beneath it (-o: no child of
# the run inherits it, so nothing the program leaves running can keep it).
if [ "${SANDPIPER_DEMO_LOCKED:-}" != "$root" ]; then
  mkdir -p "$root"
  status=0
  SANDPIPER_DEMO_LOCKED=$root SANDPIPER_RUN_STARTED_MS=$started_ms flock -n -o -E 75 "$root" \
    bash "$repo/scripts/run.sh" "$@" || status=$?
  if [ $status = 75 ]; then
    running=$(sed -n 1p "$root/demo/running" 2>/dev/null || true)
    echo "Sandpiper: a demo is already running on $root (${running:-still starting}); this run touches nothing." >&2
    # The running program's window comes to the front, restored when it was minimised: the
    # running run's demo-raise (its build tree is the record's second line) asks the machine's
    # window directory, as the program's second start does, without taking the program's
    # single-instance name.
    raise="$(sed -n 2p "$root/demo/running" 2>/dev/null || true)/standins/demo/demo-raise"
    if [ -x "$raise" ]; then
      if SANDPIPER_MACHINE=$root timeout 30 "$raise" 2>/dev/null; then
        echo "Sandpiper: its window is brought to the front (restored if it was minimised)." >&2
      else
        echo "Sandpiper: its program shows no window yet." >&2
      fi
    fi
    echo "Sandpiper: end that one first, or name another machine root with SANDPIPER_MACHINE." >&2
  fi
  exit $status
fi
started_ms=${SANDPIPER_RUN_STARTED_MS:-$started_ms}

reset=0
args=()
for arg in "$@"; do
  if [ "$arg" = --reset-demo ]; then reset=1; else args+=("$arg"); fi
done

# Each clean-up undoes one thing this run did, newest first; nothing is undone that this run did
# not do.
cleanup=()
on_exit() {
  local i
  for ((i = ${#cleanup[@]} - 1; i >= 0; i--)); do eval "${cleanup[$i]}" || true; done
}
trap on_exit EXIT
trap 'exit 130' INT TERM

# ---- The display, started now ----------------------------------------------------------------
# Without a display an Xvfb of its own starts here, so that it comes up while the packages are
# checked and the build is brought up to date (its display is waited for after the build).
# -noreset: an X server resets when its last client leaves and drops every connection still
# being set up at that moment, so a program connecting just as a short-lived client (xwininfo,
# xdotool) left would find no display.
snapshot=0
for arg in "${args[@]}"; do
  [[ "$arg" == /snapshot=* ]] && snapshot=1
done
xvfb=""
if [ -z "${DISPLAY:-}" ] && [ $snapshot = 0 ] && command -v Xvfb >/dev/null; then
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
  xvfb=$!
  cleanup+=("kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f $(printf %q "$numfile")")
fi

# ---- The build ------------------------------------------------------------------------------
BUILD=${BUILD_DIR:-build/release}
BUILD=$(realpath -m "$BUILD")
# What the demo needs: the program, the stand-ins it loads and starts, the maker-api stand-in,
# the demo's helper and the test loaders its PE archives carry (the target sandpiper_demo,
# standins/demo/CMakeLists.txt).
if [ -n "${BUILD_DIR:-}" ] && [ -x "$BUILD/app/sandpiper" ]; then
  build_demo=0
  for product in app/vtmbr.dat standins/maker-api/maker-api standins/demo/demo-volume standins/demo/demo-raise \
                 tests/bootrecord/qemu/loader.bin \
                 standins/modules/node.dll standins/tools/splash standins/tools/7z standins/tools/fastfat \
                 standins/tools/QdUpdateEx; do
    [ -e "$BUILD/$product" ] || build_demo=1
  done
else
  say "[1/6] packages: checking the Debian packages the build and the demo need"
  bash scripts/install-deps.sh
  build_demo=1
fi
if [ $build_demo = 1 ]; then
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    say "[2/6] configure: $BUILD (RelWithDebInfo; output in $BUILD/configure.log)"
    mkdir -p "$BUILD"
    if ! cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$BUILD/configure.log" 2>&1; then
      tail -n 30 "$BUILD/configure.log" >&2
      say "configuring failed (whole output: $BUILD/configure.log)" >&2
      exit 1
    fi
  else
    say "[2/6] configure: $BUILD is configured"
  fi
  if [ -f "$BUILD/app/sandpiper" ]; then
    say "[3/6] build: bringing $BUILD up to date ($(nproc) jobs)"
  else
    say "[3/6] build: the program, its stand-ins and the demo's tools in $BUILD, $(nproc) jobs; the first build" \
        "takes long (about 14 min on 3 CPUs without a compiler cache; README.md, \"What it does today\"), later ones seconds"
  fi
  build_started=$SECONDS
  # ninja's progress: "[done/total]" on each line (one line kept in place on a terminal).
  cmake --build "$BUILD" -j "$(nproc)" --target sandpiper_demo
  say "      built in $((SECONDS - build_started)) s"
fi

# ---- The display ----------------------------------------------------------------------------
if [ -n "$xvfb" ]; then
  for _ in $(seq 1 200); do
    [ -s "$numfile" ] && break
    kill -0 $xvfb 2>/dev/null || { echo "Sandpiper: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
  done
  [ -s "$numfile" ] || { echo "Sandpiper: Xvfb gave no display" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$numfile")"
fi
[ -n "${DISPLAY:-}" ] && echo "Sandpiper: display $DISPLAY (screenshot: xwd -root -display $DISPLAY | xwdtopnm | pnmtopng > shot.png)"

# ---- The demo machine -----------------------------------------------------------------------
export SANDPIPER_MACHINE=$root
if [ $reset = 1 ]; then
  say "[4/6] demo machine: making $root anew (--reset-demo)"
  bash scripts/demo-machine.sh reset "$root"
elif [ -f "$root/demo/ready" ]; then
  say "[4/6] demo machine: $root (made before)"
else
  say "[4/6] demo machine: making $root (once, some seconds)"
fi
bash scripts/demo-machine.sh prepare "$BUILD" "$root"
# The machine's volumes (the NTFS C:) are attached by the program as it needs them; what is
# still attached when the run ends is let go then, and the program's log is copied out.
cleanup+=("bash scripts/demo-machine.sh release $(printf %q "$root"); keep_log")
keep_log() {
  if bash scripts/demo-machine.sh log "$root" "$root/logs/VTLog.log"; then
    say "the program's log: $root/logs/VTLog.log"
  fi
}
# What a second run tells about this one, and the build tree whose demo-raise it runs.
printf 'display %s, run.sh process %s\n%s\n' "${DISPLAY:-none}" $$ "$BUILD" > "$root/demo/running"
cleanup+=("rm -f $(printf %q "$root/demo/running")")

# The maker's server: the maker-api stand-in on loopback TLS with the demo's fixture set, for as
# long as the program runs. What it was asked is in demo/maker/requests.log once it has stopped.
say "[5/6] server: starting the maker-api stand-in"
maker="$root/demo/maker"
# The address is read from the server's output: an earlier run's file goes first, or its address
# could be read before the new server's output replaces it (the shell truncates the file only in
# the started process, which may run later than this script's first look).
rm -f "$maker/maker-api.out"
"$BUILD/standins/maker-api/maker-api" --cert "$maker/server.pem" --key "$maker/server.key" \
  --api "$maker/api" --record "$maker/requests.log" "$maker/web" > "$maker/maker-api.out" 2>&1 &
server=$!
cleanup+=("kill $server 2>/dev/null; wait $server 2>/dev/null")
url=""
for _ in $(seq 1 400); do
  url=$(sed -n 's/^maker-api: serving .* on \(https:\/\/127\.0\.0\.1:[0-9]*\)\/$/\1/p' "$maker/maker-api.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  kill -0 $server 2>/dev/null || break
  sleep 0.05
done
[ -n "$url" ] || { echo "Sandpiper: the maker-api stand-in did not start:" >&2; cat "$maker/maker-api.out" >&2; exit 1; }
bash scripts/demo-machine.sh maker "$root" "$url" "$BUILD"
curl -sf --cacert "$maker/ca.pem" -o /dev/null "$url/Index/Ad/newClientAd" ||
  { echo "Sandpiper: the maker-api stand-in does not answer at $url" >&2; exit 1; }
echo "Sandpiper: maker-api stand-in at $url/ (CA $maker/ca.pem)"
echo "Sandpiper: demo machine $root"

# ---- The program ----------------------------------------------------------------------------
say "[6/6] program: starting it $(elapsed) after run.sh started"
status=0
"$BUILD/app/sandpiper" "${args[@]}" || status=$?
echo "Sandpiper: the program ended with $status"
exit $status
