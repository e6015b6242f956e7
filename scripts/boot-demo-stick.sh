#!/usr/bin/env bash
# Boots the demo machine's USB stick (disks/stick.img of build/demo-machine, or of
# SANDPIPER_MACHINE) in QEMU, with SeaBIOS and, where OVMF is installed, with UEFI too, and prints
# what the stick's boot code wrote to the first serial port. The stick is attached as the
# emulator's first hard disk with its writes kept in a temporary overlay, so booting changes
# nothing on it. Each boot is bounded (BOOT_SECONDS, 60 by default) and ends as soon as a loader
# has reported ("BOOT-OK" from the BIOS chain, "EFI-BOOT-OK" from \EFI\BOOT\BOOTX64.EFI).
#
#   bash scripts/boot-demo-stick.sh
#
# Ends with 0 when at least one firmware reached a loader, 1 when none did, 2 when the stick has
# not been made (no boot record) or does not exist.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${SANDPIPER_MACHINE:-$PWD/build/demo-machine}
stick="$root/disks/stick.img"
seconds=${BOOT_SECONDS:-60}

[ -f "$stick" ] || { echo "boot-demo-stick: no demo stick at $stick (run scripts/run.sh first)" >&2; exit 2; }
if [ "$(od -An -tx1 -j510 -N2 "$stick" | tr -d ' \n')" != 55aa ]; then
  echo "boot-demo-stick: $stick has no boot record yet (make the stick in the program first)" >&2
  exit 2
fi
command -v qemu-system-x86_64 >/dev/null || { echo "boot-demo-stick: qemu-system-x86_64 is not installed" >&2; exit 1; }

work=$(mktemp -d)
qemu_pid=""
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# One boot: firmware name, marker, what shows the firmware found no loader on the stick (it
# ends the boot early), then the firmware's own arguments.
boot() {
  local name=$1 marker=$2 none=$3
  shift 3
  local serial="$work/$name.serial"
  : > "$serial"
  qemu-system-x86_64 -nographic -machine pc -accel tcg -m 256 -nic none -no-reboot \
    -serial "file:$serial" -monitor none -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -drive "file=$stick,format=raw,if=ide,index=0,snapshot=on" "$@" >"$work/$name.qemu" 2>&1 &
  qemu_pid=$!
  local deadline=$((SECONDS + seconds)) seen=0
  while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    if grep -q "$marker" "$serial"; then seen=1; break; fi
    grep -q "$none" "$serial" && break
    sleep 0.2
  done
  grep -q "$marker" "$serial" && seen=1
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=""
  echo "== $name: the stick's boot code printed =="
  # The firmware's terminal control sequences are left out.
  sed -e 's/\x1b\[[0-9;?=]*[@-~]//g' -e 's/\x1b.//g' -e 's/\r$//' "$serial" | grep -v '^[[:space:]]*$' || true
  if [ $seen = 1 ]; then
    echo "== $name: reached the loader ($marker) =="
  else
    echo "== $name: no loader reported =="
  fi
  return $((1 - seen))
}

reached=0
boot SeaBIOS BOOT-OK "No bootable device" -bios /usr/share/seabios/bios-256k.bin && reached=1
if [ -f /usr/share/OVMF/OVMF_CODE.fd ] && [ -f /usr/share/OVMF/OVMF_VARS.fd ]; then
  cp /usr/share/OVMF/OVMF_VARS.fd "$work/vars.fd"
  boot OVMF EFI-BOOT-OK "EFI Internal Shell" -drive if=pflash,format=raw,readonly=on,file=/usr/share/OVMF/OVMF_CODE.fd \
    -drive "if=pflash,format=raw,file=$work/vars.fd" && reached=1
else
  echo "== OVMF is not installed: no UEFI boot =="
fi
[ $reached = 1 ]
