#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on a demo machine root
# (build/demo-machine unless SANDPIPER_MACHINE names one).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target sandpiper
export SANDPIPER_MACHINE=${SANDPIPER_MACHINE:-$PWD/build/demo-machine}
mkdir -p "$SANDPIPER_MACHINE/drives/C/ProgramData/Sandpiper"
# An installed program: its data folder with config.ini (the self check looks for both).
[ -f "$SANDPIPER_MACHINE/drives/C/ProgramData/Sandpiper/config.ini" ] ||
  printf '[App]\r\nsid=001\r\n' > "$SANDPIPER_MACHINE/drives/C/ProgramData/Sandpiper/config.ini"
if [ ! -f "$SANDPIPER_MACHINE/machine.ini" ]; then
  cat > "$SANDPIPER_MACHINE/machine.ini" <<'INI'
[codepage]
ansi=936
oem=936

[drives]
C=drives/C
INI
fi
# The program's windows (a plain start, or the toolkit demo /uidemo) need a display: without one,
# an Xvfb of its own is started. A screenshot of it:
# xwd -root -display "$DISPLAY" | xwdtopnm | pnmtopng > shot.png
if [[ -z "${DISPLAY:-}" && " $* " != *" /snapshot="* ]] && command -v Xvfb >/dev/null; then
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numfile" &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -f "$numfile"' EXIT
  while [ ! -s "$numfile" ]; do sleep 0.1; done
  export DISPLAY=":$(head -n1 "$numfile")"
  echo "Sandpiper: showing the windows on Xvfb $DISPLAY (screenshot: xwd -root -display $DISPLAY | xwdtopnm | pnmtopng > shot.png)"
  "$BUILD/app/sandpiper" "$@"
  exit $?
fi
exec "$BUILD/app/sandpiper" "$@"
