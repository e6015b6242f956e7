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
mkdir -p "$SANDPIPER_MACHINE/drives/C"
if [ ! -f "$SANDPIPER_MACHINE/machine.ini" ]; then
  cat > "$SANDPIPER_MACHINE/machine.ini" <<'INI'
[codepage]
ansi=936
oem=936

[drives]
C=drives/C
INI
fi
exec "$BUILD/app/sandpiper" "$@"
