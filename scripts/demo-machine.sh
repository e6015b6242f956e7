#!/usr/bin/env bash
# The demo machine: a machine root laid out the way an installed Sandpiper finds its PC, and the
# maker-api fixture set the demo's server answers from. scripts/run.sh calls it; tests call it too.
#
#   demo-machine.sh prepare BUILD ROOT      makes ROOT once (nothing when ROOT/demo/ready exists)
#   demo-machine.sh maker ROOT URL [BUILD]  writes ROOT/machine.ini for a maker-api at URL (and
#                                           BUILD's fronts of 7z and wimlib-imagex in [tools]), its
#                                           [display] the size of $DISPLAY's screen (1280x800, the
#                                           size of run.sh's own Xvfb, without a display)
#   demo-machine.sh release ROOT            lets go of what the machine holds (the volumes' mounts
#                                           and loop devices; the program attaches them again)
#   demo-machine.sh reset ROOT              releases, then empties ROOT (the folder itself stays,
#                                           as scripts/run.sh holds its lock on it)
#   demo-machine.sh log ROOT FILE           copies the program's log (C:\Program Files\Sandpiper\
#                                           logs\VTLog.log) out of the released machine to FILE
#   demo-machine.sh remove ROOT             releases, then deletes ROOT
#
# What `prepare` makes (everything below ROOT, nothing elsewhere):
#   C:            the system drive: Windows (System32 with the tools' names, the boot store's
#                 loader), "Program Files\Sandpiper" (the program folder: the resource package, the
#                 module stand-ins the program loads by full path, the PE-side program), ProgramData\
#                 Sandpiper\config.ini. Where the machine can serve NTFS volumes (root, /dev/fuse,
#                 ntfs-3g, loop devices) C: is the NTFS volume of disks/system.img (64 GiB sparse, one
#                 MBR partition at 1 MiB), its letter given by standins/demo's demo-volume and its
#                 files shown through ntfs-3g below volumes/; elsewhere (or with
#                 SANDPIPER_DEMO_SYSTEM=folder) drives/C is a folder drive declared NTFS (200 GiB,
#                 60 GiB free).
#   drives/D      a data drive, a folder declared NTFS.
#   disks/stick.img  a 16 GiB sparse USB stick (Bus=usb, removable, the last disk), empty until the
#                 program makes it; a prepared machine whose stick file is gone gets it back, empty.
#   host/         the host facts the machine shows (processor, memory, firmware) with no block
#                 devices, so no disk of the host is ever listed.
#   vip.json      the account module's answers: a signed-in demo user (made from demo/vip.json.in
#                 by `maker`, which puts in the address of the user's picture).
#   bcd.store     the boot store with the running Windows' loader.
#   demo/maker/   the maker-api's CA and server certificate, its fixture set (api/: catalogue of
#                 three images, resource records, toolbox list) and the files it serves (web/:
#                 images, resources, the account pages). The online PE files are WIM images of the
#                 boot tests' loaders; the USB PE archives are 7z archives of the tree a USB stick's
#                 PE partition gets: pe\winpe.wim (a small PE image with its start-up script),
#                 BOOTMGR (the BIOS test loader) and EFI\BOOT\BOOTX64.EFI (the EFI test program).
set -euo pipefail

die() { echo "demo-machine: $*" >&2; exit 1; }

# Undoes what a run may have left attached below ROOT: mounts (deepest first; ntfs-3g writes
# what it holds before a plain unmount returns, a busy one goes lazily) and loop devices over its
# images.
release() {
  local root servers="" d p
  root=$(realpath -m "$1")
  # The ntfs-3g servers of the machine's loop devices: an unmount returns before its server has
  # written its last records into the image, so the image is read (or the loop freed) only once
  # they have ended.
  if command -v losetup >/dev/null; then
    for d in $(losetup -n -O NAME,BACK-FILE 2>/dev/null | awk -v p="$root/" 'index($2, p) == 1 {print $1}'); do
      for p in $(pgrep -x ntfs-3g 2>/dev/null); do
        tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null | grep -qx -- "$d" && servers+=" $p"
      done
    done
  fi
  if command -v findmnt >/dev/null; then
    findmnt -rn -o TARGET | awk -v p="$root/" 'index($0, p) == 1' | sort -r | while read -r m; do
      umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
  fi
  for p in $servers; do
    for _ in $(seq 1 600); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  # The FAT driver's servers (the stick's volumes) hold their volume's "server.lock" until they
  # have written everything and ended: the lock is taken (and let go) once they are done.
  local lock
  for lock in "$root"/volumes/*/server.lock; do
    [ -e "$lock" ] || continue
    flock -w 60 "$lock" true 2>/dev/null || echo "demo-machine: the FAT driver of ${lock%/server.lock} did not end" >&2
  done
  if command -v losetup >/dev/null; then
    losetup -n -O NAME,BACK-FILE 2>/dev/null | awk -v p="$root/" 'index($2, p) == 1 {print $1}' | while read -r d; do
      losetup -d "$d" 2>/dev/null || true
    done
  fi
}

# Whether ROOT is a demo machine (made, or its preparation begun; or the bare one earlier versions
# of run.sh made, whose machine.ini named only the code pages and C:) or an empty folder.
is_demo() {
  [ -d "$1/demo" ] || [ -z "$(ls -A "$1" 2>/dev/null)" ] ||
    [ "$(cat "$1/machine.ini" 2>/dev/null)" = "$(printf '[codepage]\nansi=936\noem=936\n\n[drives]\nC=drives/C')" ]
}

# Empties ROOT, keeping the folder itself (run.sh's lock is on it: a folder made anew would be
# a second, free lock).
empty_root() {
  find "$1" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
}

# The program's log, read out of the system disk once its volume is let go (ntfs-3g's ntfscat
# through a read-only loop device), or from the folder drive.
copy_log() {
  local root file log="Program Files/Sandpiper/logs/VTLog.log" loop status=0
  root=$(realpath -m "$1")
  file=$2
  [ -f "$root/demo/ready" ] || return 1
  mkdir -p "$(dirname "$file")"
  if [ -f "$root/disks/system.img" ]; then
    command -v losetup >/dev/null && command -v ntfscat >/dev/null || return 1
    loop=$(losetup -f --show -r -o 1048576 "$root/disks/system.img" 2>/dev/null) || return 1
    ntfscat "$loop" "/$log" > "$file.new" 2>/dev/null || status=1
    losetup -d "$loop"
  else
    cp "$root/drives/C/$log" "$file.new" 2>/dev/null || status=1
  fi
  if [ $status = 0 ]; then mv "$file.new" "$file"; else rm -f "$file.new"; fi
  return $status
}

# The size of the X screen of $DISPLAY ("WIDTH HEIGHT"); false without a display.
screen_size() {
  [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null || return 1
  xwininfo -root 2>/dev/null | awk '/^  Width: / {w = $2} /^  Height: / {h = $2}
                                    END {if (w > 0 && h > 0) print w, h; else exit 1}'
}

# machine.ini: the prepared base with the screen's size, and the maker's addresses. The program
# centres its main window on the work area that [display] declares: a declared screen larger
# than the real one put the window's caption and buttons off a small screen.
write_maker() {
  local root=$1 url=${2%/} build=${3:-} width="" height="" size
  [ -f "$root/demo/machine.base.ini" ] || die "$root is not a prepared demo machine"
  if size=$(screen_size); then read -r width height <<<"$size"; fi
  {
    awk -v w="$width" -v h="$height" '
      /^\[/ { section = $0 }
      section == "[display]" && w != "" && /^Width=/ { print "Width=" w; next }
      section == "[display]" && h != "" && /^Height=/ { print "Height=" h; next }
      { print }' "$root/demo/machine.base.ini"
    printf '\n[maker]\n'
    for key in AppServerUrl WebManageUrl ProductPageUrl LogServerUrl FeedbackUrl OutsideServiceUrl ContentServerUrl AppWebUrl; do
      printf '%s=%s/\n' "$key" "$url"
    done
    # The toolbox's programs are signed by the demo's certificate; the updater in the program
    # folder is the demo's.
    [ ! -f "$root/demo/maker/tool-signer.pem" ] || printf 'ToolSigningCert=%s\n' "$root/demo/maker/tool-signer.pem"
    [ ! -f "$root/demo/updater.md5" ] || printf 'UpdaterMd5=%s\n' "$(cat "$root/demo/updater.md5")"
    printf '\n[net]\nCaBundle=%s\nReachabilityUrl=%s/\n' "$root/demo/maker/ca.pem" "$url"
    # Debian's 7z and wimlib-imagex through the build's fronts, which take the machine's drive
    # paths (the USB make unpacks its PE archive onto the stick's "E:\" with 7z.exe).
    if [ -n "$build" ]; then
      printf '\n[tools]\n7z.exe=%s\nwimlib-imagex.exe=%s\n' "$build/standins/tools/7z" "$build/standins/tools/wimlib-imagex"
    fi
  } > "$root/machine.ini.new"
  mv "$root/machine.ini.new" "$root/machine.ini"
  # The demo user's head picture, served by this run's maker-api: vip.json is made from its
  # template with the address put in (sed: a Python start alone took most of a second on a busy
  # machine, at every run). A machine made before the template existed is rewritten by Python.
  if [ -f "$root/demo/vip.json.in" ]; then
    sed "s|@AVATAR_URL@|$url/logos/avatar.png|" "$root/demo/vip.json.in" > "$root/vip.json.new"
  else
    python3 - "$root/vip.json" "$url/logos/avatar.png" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d.setdefault("user", {})["picture"] = sys.argv[2]
with open(sys.argv[1] + ".new", "w") as out:
    json.dump(d, out, ensure_ascii=False, indent=1)
PY
  fi
  mv "$root/vip.json.new" "$root/vip.json"
}

md5() { md5sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }

# A file of `kib` KiB of random bytes.
random_file() { head -c "$(( $2 * 1024 ))" /dev/urandom > "$1"; }

prepare() {
  local build root
  build=$(realpath "$1")
  root=$(realpath -m "$2")
  if [ -f "$root/demo/ready" ]; then
    # A stick whose file went (taken out during a make, say) is plugged in again, empty.
    if [ ! -e "$root/disks/stick.img" ]; then
      truncate -s 16G "$root/disks/stick.img"
      echo "demo-machine: the USB stick disks/stick.img is back (empty)"
    fi
    return 0
  fi
  [ -x "$build/app/sandpiper" ] || die "no program in $build (build it first)"
  [ -x "$build/standins/maker-api/maker-api" ] || die "no maker-api in $build"
  # An interrupted preparation is made again from the start; a folder that is no demo machine
  # (a machine root of one's own, anything else) is never touched.
  if [ -e "$root" ]; then
    is_demo "$root" || die "$root is not a demo machine: not touched (name another folder with SANDPIPER_MACHINE)"
    release "$root"
    empty_root "$root"
  fi
  mkdir -p "$root/demo"
  local started=$SECONDS

  # ---- The PC -----------------------------------------------------------------------------
  # The system volume's files are laid out in a staging folder first, then moved onto C:.
  local ntfs=0
  if [ "${SANDPIPER_DEMO_SYSTEM:-auto}" != folder ] && [ "$(id -u)" = 0 ] && [ -w /dev/fuse ] &&
     command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null && command -v losetup >/dev/null &&
     [ -x "$build/standins/demo/demo-volume" ]; then
    ntfs=1
  fi
  local C="$root/demo/c-staging" D="$root/drives/D"
  local prog="$C/Program Files/Sandpiper"
  mkdir -p "$C/Windows/System32" "$C/Windows/Boot/EFI" "$C/ProgramData/Sandpiper" "$C/Users/Public" "$D" \
    "$prog/x64" "$root/disks" "$root/host/sys/block" "$root/host/proc"
  # The tools the program starts by their Windows names; the stand-ins stand behind them.
  for tool in dism.exe bcdedit.exe bcdboot.exe bootsect.exe diskpart.exe format.com cmd.exe netsh.exe \
              shutdown.exe wpeutil.exe; do
    : > "$C/Windows/System32/$tool"
  done
  printf 'Windows demo loader\n' > "$C/Windows/System32/winload.efi"
  # The program folder as the installer leaves it: resource package, web pages, boot code, the
  # modules loaded by full path and by name, the PE-side program.
  cp -r "$build/app/uires" "$build/app/html" "$prog/"
  cp "$build/app/vtmbr.dat" "$prog/"
  for dll in vip.dll adv.dll QdHotPlug.dll catchhelper.dll node.dll dk.dll xldl.dll; do
    cp "$build/standins/modules/$dll" "$prog/"
  done
  cp "$build/standins/modules/kernel32.dll" "$C/Windows/System32/kernel32.dll"
  mkdir -p "$prog/x86"
  # The updater: the tool map starts the build's stand-in for it; machine.ini pins this file's
  # MD5, so the program starts it.
  printf 'Sandpiper updater (demo)\r\n' > "$prog/QdUpdateEx.exe"
  md5 "$prog/QdUpdateEx.exe" > "$root/demo/updater.md5"
  printf 'Sandpiper PE side program (demo, x64)\n' > "$prog/x64/KitewingAppPE.exe"
  printf 'Sandpiper PE side program (demo, x86)\n' > "$prog/x86/KitewingAppPE.exe"
  printf '[App]\r\nsid=001\r\nqdmid=\r\nuserid=\r\n' > "$C/ProgramData/Sandpiper/config.ini"

  # The host facts: the real processor and memory, no block devices.
  cp /proc/cpuinfo /proc/meminfo /proc/stat "$root/host/proc/" 2>/dev/null || true

  # The USB stick: 16 GiB, sparse, nothing on it.
  truncate -s 16G "$root/disks/stick.img"

  # The account module's answers; write_maker makes vip.json from this with the run's address of
  # the user's picture.
  cat > "$root/demo/vip.json.in" <<'JSON'
{
  "server": {"latest_version": "350", "new_client_ad": true, "log_report": "0", "confirm": true, "account_enabled": true,
             "settings": {"Toolbox": "1", "app_id_xl": "SANDPIPER-DEMO-XL"}},
  "product": {"version": "3.5.0.1", "updater_text": "350", "machine_code": "DEMO-MACHINE-0001"},
  "user": {"id": "demo-user-1", "kind": "1", "member_type": "1", "display_id": "10001", "signed_in": true,
           "announce": true, "device_id": "demo-device-1", "info": {"name": "演示用户"},
           "token": "demo-10001-7c41e2a95b", "picture": "@AVATAR_URL@"}
}
JSON
  cp "$root/demo/vip.json.in" "$root/vip.json"

  cat > "$root/bcd.store" <<'BCD'
SANDPIPER-BCD 1
current {b2721d73-1db4-4c62-bf78-c548a880142d}
object {9dea862c-5cdd-4e70-acc1-f32b344d4795} bootmgr
description=Windows Boot Manager
displayorder={b2721d73-1db4-4c62-bf78-c548a880142d}
timeout=30
object {b2721d73-1db4-4c62-bf78-c548a880142d} osloader
description=Windows 10
device=partition=C:
path=\Windows\system32\winload.efi
osdevice=partition=C:
systemroot=\Windows
BCD

  local sysdisk="" stickdisk=0 cdrive="C=drives/C" cfacts="[drive.C]
FileSystem=NTFS
Label=系统
TotalBytes=214748364800
FreeBytes=64424509440"
  if [ $ntfs = 1 ]; then
    # The system disk: one NTFS partition from 1 MiB to the end, made in place through a loop
    # device over its range.
    truncate -s 64G "$root/disks/system.img"
    printf 'label: dos\n2048,,7,*\n' | sfdisk -q "$root/disks/system.img"
    local loop
    loop=$(losetup -f --show -o 1048576 --sizelimit $(((64 << 30) - 1048576)) "$root/disks/system.img")
    mkntfs -Q -F -q -L 系统 -p 2048 -H 255 -S 63 "$loop" || { losetup -d "$loop"; die "mkntfs failed"; }
    losetup -d "$loop"
    sysdisk="[disk.0]
Image=disks/system.img
Bus=sata
Vendor=Sandpiper
Product=Demo System Disk
Serial=DEMOSYS0001
"
    stickdisk=1
    cdrive=""
    cfacts=""
  fi

  cat > "$root/demo/machine.base.ini" <<INI
; The demo machine (scripts/demo-machine.sh). The [maker] and [net] sections below are written
; afresh by each run for its maker-api stand-in.
[codepage]
ansi=936
oem=936

[drives]
$cdrive
D=drives/D

$cfacts

[drive.D]
FileSystem=NTFS
Label=数据
TotalBytes=536870912000
FreeBytes=429496729600

$sysdisk
[disk.$stickdisk]
Image=disks/stick.img
Bus=usb
Removable=1
Vendor=Sandpiper
Product=Demo Stick
Revision=1.00
Serial=DEMO0001
UsbVid=0781
UsbPid=5581
UsbPort=1
UsbSpeed=5000
UsbVersion=3.0

[windows]
ProductName=Windows 10 Pro
CurrentBuild=19045
DisplayVersion=22H2
EditionID=Professional
CurrentMajorVersionNumber=10
CurrentMinorVersionNumber=0
UBR=3803
Firmware=UEFI
Architecture=x64
SystemDrive=C:
UserName=Demo

[program]
Path=C:\\Program Files\\Sandpiper\\Sandpiper.exe

[modules]
folder=@PROGRAM_FOLDER@

[host]
root=host

[display]
Width=1280
Height=800
INI

  # C: gets its files: the staging folder becomes drives/C, or is copied onto the NTFS volume.
  local cfolder="$root/drives/C"
  if [ $ntfs = 1 ]; then
    cp "$root/demo/machine.base.ini" "$root/machine.ini"
    cfolder=$(SANDPIPER_MACHINE=$root "$build/standins/demo/demo-volume" C 0 1048576) || die "C: could not be given"
    cp -r "$C/." "$cfolder/"
    rm -rf "$C"
  else
    mv "$C" "$cfolder"
  fi
  sed -i "s|@PROGRAM_FOLDER@|$cfolder/Program Files/Sandpiper|" "$root/demo/machine.base.ini"
  release "$root"
  cp "$root/demo/machine.base.ini" "$root/machine.ini"

  # ---- The maker's server -----------------------------------------------------------------
  local maker="$root/demo/maker"
  local api="$maker/api" web="$maker/web"
  mkdir -p "$api" "$web/images" "$web/resources" "$web/tools" "$web/logos"
  "$build/standins/maker-api/maker-api" --make-certs "$maker" >/dev/null
  local fixtures
  fixtures=$(cd "$(dirname "$0")/.." && pwd)/standins/maker-api/fixtures
  # The account pages a person sees (sign-in, registration, user centre, feedback, about); the
  # bridge's test pages (fixtures/account) stay with the tests.
  cp -r "$fixtures/demo-account/." "$web/"
  sed -i 's/@VERSION@/3.5.0.1/' "$web/Index/UserLogin/About"

  # Three images of a few MiB each: real WIM files (one image each) of random bytes.
  local scratch="$root/demo/scratch"
  local -a entries=()
  local n=0
  # An image's name is its edition: the pages show the family's name, a blank and this one
  # ("Windows 11 专业版").
  for spec in "win10 win10_22h2_pro_x64 专业版 19045 22H2 1 3072" \
              "win10 win10_22h2_home_x64 家庭中文版 19045 22H2 0 2048" \
              "win11 win11_23h2_pro_x64 专业版 22631 23H2 1 4096"; do
    set -- $spec
    local system=$1 val=$2 name=$3 build_no=$4 version=$5 recommend=$6 kib=$7
    local full="Windows ${system#win} $name"
    rm -rf "$scratch" && mkdir -p "$scratch/Windows/System32"
    random_file "$scratch/Windows/System32/demo.bin" "$kib"
    printf '%s\n' "$full" > "$scratch/Windows/System32/edition.txt"
    wimlib-imagex capture "$scratch" "$web/images/$val.wim" "$full" --compress=none >/dev/null
    local file="$web/images/$val.wim"
    entries+=("$system|$val|$name|$recommend|$(size "$file")|$(md5 "$file")|$build_no|$version")
    n=$((n + 1))
  done
  rm -rf "$scratch"
  {
    printf '{\n  "code": 200,\n  "msg": "success",\n  "result": [\n'
    local first_system=1
    for system in win11 win10; do
      local title="Windows 10"
      [ "$system" = win11 ] && title="Windows 11"
      [ $first_system = 1 ] || printf ',\n'
      first_system=0
      printf '    {"system_val": "%s", "system_name": "%s", "logo_url": "{base}/logos/%s.png", "data": [\n' "$system" "$title" "$system"
      local first=1
      for e in "${entries[@]}"; do
        IFS='|' read -r s val name recommend bytes digest build_no version <<< "$e"
        [ "$s" = "$system" ] || continue
        [ $first = 1 ] || printf ',\n'
        first=0
        printf '      {"mirror_val": "%s", "mirror_name": "%s", "is_recommend": %s, "mirror_index": 1, "arch": "amdx64", ' \
          "$val" "$name" "$recommend"
        printf '"mirror_size": %s, "update_time": "2026-01-01 10:00:00", "mirror_url": "{base}/images/%s.wim", ' "$bytes" "$val"
        printf '"mirror_suffix": "wim", "mirror_md5": "%s", "mirror_version": %s, "version": "%s"}' "$digest" "$build_no" "$version"
      done
      printf '\n    ]}'
    done
    printf '\n  ]\n}\n'
  } > "$api/getMirrorList.json"

  # The resource sets: every record the online and USB runs ask for. The PE files carry the boot
  # tests' loaders: BOOTMGR prints "BOOT-OK" on the serial port under a BIOS, and
  # EFI\BOOT\BOOTX64.EFI prints "EFI-BOOT-OK" under UEFI (where gnu-efi built it).
  local pe="$root/demo/pe" usb="$root/demo/usb-pe" peimage="$root/demo/pe-image"
  rm -rf "$pe" "$usb" "$peimage" && mkdir -p "$pe/EFI/BOOT" "$pe/sources"
  local loaders="$build/tests/bootrecord/qemu"
  [ -f "$loaders/loader.bin" ] || die "no test loader in $loaders (build boot_test_binaries)"
  cp "$loaders/loader.bin" "$pe/BOOTMGR"
  [ -f "$loaders/efi_marker.efi" ] && cp "$loaders/efi_marker.efi" "$pe/EFI/BOOT/BOOTX64.EFI"
  random_file "$pe/sources/boot.bin" 512
  (cd "$pe" && 7z a -bd -y "$web/resources/boot.7z" . >/dev/null)
  # Online renew stages a WIM image.
  for wim in RERivOD_Plus_online RERivOD_v2.3_online; do
    wimlib-imagex capture "$pe" "$web/resources/$wim.wim" "$wim" --boot --compress=none >/dev/null
  done
  # The USB make unpacks a 7z archive onto the stick's PE partition: the loaders where the
  # firmware looks for them and the PE image pe\winpe.wim, whose start-up script (UTF-16LE with
  # its byte-order mark) the make puts the product's name in front of.
  mkdir -p "$usb/pe" "$usb/boot" "$peimage/Windows/System32" "$peimage/Windows/Web/Wallpaper/Windows"
  cp -r "$pe/BOOTMGR" "$pe/EFI" "$usb/"
  printf 'the PE boot configuration is made on the stick\r\n' > "$usb/boot/bcd.txt"
  { printf '\xff\xfe'
    printf 'LOGO X:\\Windows\\Web\\Wallpaper\\Windows\\img0.jpg\r\nEXEC X:\\Program Files\\VAZA\\KitewingAppPE.exe\r\n' |
      iconv -f UTF-8 -t UTF-16LE
  } > "$peimage/Windows/System32/pecmd.ini"
  printf '[LaunchApps]\r\n%%SYSTEMDRIVE%%\\Windows\\System32\\pecmd.exe\r\n' > "$peimage/Windows/System32/winpeshl.ini"
  wimlib-imagex capture "$peimage" "$usb/pe/winpe.wim" "Sandpiper PE" --boot --compress=none >/dev/null
  for archive in RERivOD_Plus_udisk RERivOD_v2.3_udisk; do
    (cd "$usb" && 7z a -t7z -bd -y "$web/resources/$archive.7z" . >/dev/null)
  done
  rm -rf "$pe" "$usb" "$peimage"
  local -a small=(win7-fix-KB4490628-x64.msu Windows6.1-KB2990941-v3-x64.msu Windows6.1-KB3087873-v2-x64.msu
                  win7-fix-KB4474419-v3-x64.msu Devices_Win7x64.db Devices_Win7x64.7z win7-fix-KB4490628-x86.msu
                  Windows6.1-KB2990941-v3-x86.msu Windows6.1-KB3087873-v2-x86.msu win7-fix-KB4474419-v3-x86.msu
                  Devices_Win7x86.db Devices_Win7x86.7z Devices_Win10x64.db Devices_Win10x64.7z Devices_Win10x86.db
                  Devices_Win10x86.7z DaemonX64_v1.1.exe DaemonX86_v1.1.exe)
  local drivers="$root/demo/drivers"
  for f in "${small[@]}"; do
    case "$f" in
      Devices_*.7z)  # a driver archive: one INF in a 7z
        rm -rf "$drivers" && mkdir -p "$drivers/net"
        printf '[Version]\r\nSignature="$Windows NT$"\r\nClass=Net\r\n; %s\r\n' "$f" > "$drivers/net/e1000.inf"
        (cd "$drivers" && 7z a -t7z -bd -y "$web/resources/$f" . >/dev/null)
        ;;
      *) random_file "$web/resources/$f" 64 ;;
    esac
  done
  rm -rf "$drivers"
  {
    printf '{\n'
    local first=1
    record() {  # key, file name
      local file="$web/resources/$2"
      [ $first = 1 ] || printf ',\n'
      first=0
      printf '  "%s": {"file_name": "%s", "file_size": %s, "file_md5": "%s", "url": "{base}/resources/%s"}' \
        "$1" "$2" "$(size "$file")" "$(md5 "$file")" "$2"
    }
    record boot boot.7z
    for wim in RERivOD_Plus_online RERivOD_v2.3_online; do record "$wim" "$wim.wim"; done
    for archive in RERivOD_Plus_udisk RERivOD_v2.3_udisk; do record "$archive" "$archive.7z"; done
    for f in "${small[@]}"; do
      local key=${f%.*}
      case "$f" in Devices_*.db) key="${f%.db}_db" ;; Devices_*.7z) key="${f%.7z}_7z" ;; esac
      record "$key" "$f"
    done
    printf '\n}\n'
  } > "$api/getOtherSourceV2.json"

  # The toolbox's programs the list names, signed as the maker signs them (a detached signature of
  # the SHA-256 digest; [maker] ToolSigningCert names the certificate). They say that they ran in
  # tools.log of the machine.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=Sandpiper demo tool signing" \
    -keyout "$maker/tool-signer.key" -out "$maker/tool-signer.pem" 2>/dev/null || die "no tool signing certificate"
  local tool
  for tool in installer portable; do
    printf '#!/bin/sh\necho "%s.exe ran: $*" >> %q\n' "$tool" "$root/tools.log" > "$web/tools/$tool.exe"
    openssl dgst -sha256 -sign "$maker/tool-signer.key" -out "$web/tools/$tool.exe.sig" "$web/tools/$tool.exe" ||
      die "the demo's $tool.exe could not be signed"
  done
  # The logos: a coloured 64-pixel square with a white mark, one colour per tool and family
  # (netpbm).
  local id colour
  for id in 101:2f80ed 102:27ae60 103:f2994a 104:9b51e0 105:eb5757 106:2d9cdb 107:219653 108:f2c94c \
            win10:0078d4 win11:1e90ff avatar:f2c94c; do
    colour=${id#*:}
    id=${id%%:*}
    ppmmake "rgb:${colour:0:2}/${colour:2:2}/${colour:4:2}" 64 64 > "$root/demo/logo.ppm"
    ppmmake rgb:ff/ff/ff 28 28 | pnmpaste - 18 18 "$root/demo/logo.ppm" | pnmtopng > "$web/logos/$id.png"
  done
  rm -f "$root/demo/logo.ppm"
  # The demo's toolbox list: the tests' list with a third recommended tool, so that each of the
  # page's three advert slots shows a tool.
  python3 - "$fixtures/toolList.json" "$api/toolList.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for tool in d["result"]["tools"]:
    if tool["id"] == 103:
        tool["is_recommend"] = 1
json.dump(d, open(sys.argv[2], "w"), ensure_ascii=False, indent=1)
PY

  echo "demo-machine: made $root in $((SECONDS - started)) s"
  : > "$root/demo/ready"
}

case "${1:-}" in
  prepare) [ $# -eq 3 ] || die "usage: demo-machine.sh prepare BUILD ROOT"; prepare "$2" "$3" ;;
  maker)
    [ $# -eq 3 ] || [ $# -eq 4 ] || die "usage: demo-machine.sh maker ROOT URL [BUILD]"
    write_maker "$(realpath -m "$2")" "$3" "${4:+$(realpath "$4")}"
    ;;
  release) [ $# -eq 2 ] || die "usage: demo-machine.sh release ROOT"; release "$2" ;;
  log) [ $# -eq 3 ] || die "usage: demo-machine.sh log ROOT FILE"; copy_log "$2" "$3" ;;
  reset)
    [ $# -eq 2 ] || die "usage: demo-machine.sh reset ROOT"
    if [ -e "$2" ]; then
      is_demo "$2" || die "$2 is not a demo machine: not removed"
      release "$2"
      empty_root "$2"
    fi
    ;;
  remove)
    [ $# -eq 2 ] || die "usage: demo-machine.sh remove ROOT"
    if [ -e "$2" ]; then
      is_demo "$2" || die "$2 is not a demo machine: not removed"
      release "$2"
      rm -rf "$2"
    fi
    ;;
  *) die "usage: demo-machine.sh prepare BUILD ROOT | maker ROOT URL [BUILD] | release ROOT | log ROOT FILE | reset ROOT | remove ROOT" ;;
esac
