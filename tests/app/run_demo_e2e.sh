#!/usr/bin/env bash
# End to end: `bash scripts/run.sh` as the README writes it, with no DISPLAY, a fresh demo machine
# and the test's own build tree (BUILD_DIR, so nothing is rebuilt).
#
#   run_demo_e2e.sh REPO BUILD OUT
#
# 1. The first run makes the demo machine (checked file by file: drives, program folder, the
#    16 GiB sparse USB stick, no host block devices) and starts the program. While the program's
#    main window is up, the maker-api stand-in is asked as the program asks it (a signed
#    catalogue request over TLS with the demo's CA, each image fetched and its MD5 compared).
#    The window titled "Pebble一键重装系统" must map at 1020x670; the time from the start of the run
#    (demo machine made) to the mapped window is printed; the welcome reminder is answered "好的"
#    by an XTEST click; the three pages are visited by their navigation buttons; PNGs of the screen
#    are kept in OUT; "btn_close" (XTEST) ends the program, run.sh ends with 0 and leaves no
#    server, Xvfb or mount behind; the program's own signed catalogue request reached the stand-in.
#    The loading splash went through its steps before the window (splash.log).
# 2. A second run reuses the demo machine (not made again).
# 3. `run.sh --reset-demo` makes it anew (a file left in it is gone).
# 4. scripts/boot-demo-stick.sh refuses the stick that has not been made (exit 2).
#
# The clicks through the two workflows (online renew to the restart page, making the stick,
# then booting it with scripts/boot-demo-stick.sh) go into drive_workflows below once the USB
# pages exist.
set -euo pipefail
repo=$1
build=$2
out=$3
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
root="$out/demo-machine"
bash "$repo/scripts/demo-machine.sh" remove "$root"
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $*"; }

runpid=""
stop_run() {
  if [ -n "$runpid" ] && kill -0 "$runpid" 2>/dev/null; then
    kill -TERM -- "-$runpid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$runpid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$runpid" 2>/dev/null || true
  fi
}
# The demo machine goes whatever the outcome (its mounts and loop devices with it); the logs and
# PNGs stay in OUT.
trap 'stop_run; bash "$repo/scripts/demo-machine.sh" remove "$root"' EXIT

# Starts run.sh in a process group of its own, output to $1.
start_run() {
  local log=$1
  shift
  env -u DISPLAY SANDPIPER_MACHINE="$root" BUILD_DIR="$build" setsid bash "$repo/scripts/run.sh" "$@" > "$log" 2>&1 &
  runpid=$!
}

# Waits (at most `seconds`) until the command succeeds; false when the time is up.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# Waits for the run to end; its exit status.
wait_run() {
  local seconds=$1
  wait_for "$seconds" bash -c "! kill -0 $runpid 2>/dev/null" || fail "run.sh did not end within $seconds s"
  local status=0
  wait "$runpid" || status=$?
  runpid=""
  return $status
}

line_of() { sed -n "s/^$2/\\1/p" "$1" | head -n1; }

screenshot() {
  xwd -root -display "$display" | xwdtopnm 2>/dev/null | pnmtopng > "$out/$1.png"
  echo "screenshot: $out/$1.png"
}

# Takes screenshots until each given pixel (x y "R G B", repeated) has its colour (the windows have
# painted there), at most 20 s; keeps the last.
screenshot_when() {
  local name=$1 deadline=$((SECONDS + 20))
  shift
  while :; do
    xwd -root -display "$display" | xwdtopnm 2>/dev/null | pnmtopng > "$out/$name.png"
    local all=1 wrong="" i
    for ((i = 1; i <= $#; i += 3)); do
      local x=${!i} yi=$((i + 1)) wi=$((i + 2))
      local got
      got=$(pixel "$name" "$x" "${!yi}")
      [ "$got" = "${!wi}" ] || { all=0; wrong="($x, ${!yi}) is $got, not ${!wi}"; }
    done
    [ $all = 1 ] && break
    [ $SECONDS -lt $deadline ] || fail "$name: $wrong"
    sleep 0.1
  done
  echo "screenshot: $out/$name.png"
}

now_ms() { date +%s%3N; }

# The colour of one screen pixel as "R G B" (from a kept PNG).
pixel() { pngtopnm "$out/$1.png" | pnmcut -left "$2" -top "$3" -width 1 -height 1 | pnmnoraw | tail -n1 | xargs; }

# The id of the viewable top-level window with exactly this title (xwininfo prints UTF-8 titles
# as they are, where xdotool's name match does not take them).
window_id() {
  local id
  for id in $(xwininfo -root -tree -display "$display" 2>/dev/null | awk -v t="\"$1\":" '$2 == t {print $1}'); do
    xwininfo -id "$id" -display "$display" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return; }
  done
}

# The height of the viewable untitled top-level window (a drop-down list); false when none.
dropped_list() {
  local id h
  for id in $(xwininfo -root -tree -display "$display" 2>/dev/null | awk '$2 == "(has" && $3 == "no" {print $1}'); do
    h=$(xwininfo -id "$id" -display "$display" 2>/dev/null | awk '/Map State: IsViewable/ {v = 1} /^  Height:/ {h = $2} END {if (v) print h}')
    [ -n "$h" ] && { echo "$h"; return 0; }
  done
  return 1
}

no_list() { ! dropped_list >/dev/null; }

has_window() { test -n "$(window_id "$1")"; }
no_window() { test -z "$(window_id "$1")"; }

# A GET signed by the JSON recipe with the demo's development key, as the program signs it.
signed_get() {
  local path=$1
  local nonce
  nonce=$(head -c 16 /dev/urandom | md5sum | cut -c1-32)
  local json="{\"m_id\":\"e2e\",\"nonce_str\":\"$nonce\",\"version_information\":\"350\"}"
  local sign
  sign=$(printf '%sSpDevJsonSignKey2026abcdefgh' "$json" | md5sum | cut -d' ' -f1 | tr a-f A-F)
  curl -sf --cacert "$root/demo/maker/ca.pem" "$url$path?m_id=e2e&nonce_str=$nonce&version_information=350&sign=$sign"
}

check_demo_machine() {
  step "the demo machine"
  local ini="$root/machine.ini"
  [ -f "$root/demo/ready" ] || fail "no demo/ready"
  # C: is the NTFS volume of the system disk image where this machine serves NTFS volumes (its
  # letter in the mount table; its files read back with ntfs-3g's own ntfscat and ntfsls through
  # a read-only loop device, as run.sh has let the volume go), else a folder drive declared NTFS.
  local loop=""
  if [ -f "$root/disks/system.img" ]; then
    grep -q "^D	C	.*	NTFS	" "$root/mounts.state" || fail "C: is not the system disk's NTFS volume"
    sfdisk -d "$root/disks/system.img" | grep -q 'start=        2048.*type=7' || fail "no NTFS partition at 1 MiB"
    [ "$(stat -c %s "$root/disks/system.img")" = $((64 << 30)) ] || fail "the system disk is not 64 GiB"
    loop=$(losetup -f --show -r -o 1048576 "$root/disks/system.img")
    cread() { ntfscat "$loop" "/$1"; }
    cfolders() { ntfsls -p "/$1" "$loop" >/dev/null 2>&1; }
    echo "C: the NTFS volume of disks/system.img"
  else
    grep -q '^\[drive.C\]' "$ini" && grep -q '^FileSystem=NTFS' "$ini" || fail "C: is not declared NTFS"
    cread() { cat "$root/drives/C/$1"; }
    cfolders() { [ -d "$root/drives/C/$1" ]; }
    echo "C: a folder drive declared NTFS"
  fi
  local problem=""
  local prog="Program Files/Sandpiper"
  for f in vip.dll adv.dll QdHotPlug.dll catchhelper.dll node.dll dk.dll xldl.dll; do
    cread "$prog/$f" 2>/dev/null | cmp -s - "$build/standins/modules/$f" || problem="the program folder's $f is not the build's stand-in"
  done
  cread "$prog/uires/uires.idx" >/dev/null 2>&1 || cfolders "$prog/uires" || problem="no resource package in the program folder"
  cread "ProgramData/Sandpiper/config.ini" 2>/dev/null | grep -q '^\[App\]' || problem="no ProgramData\\Sandpiper\\config.ini"
  cfolders "Windows/System32" || problem="no Windows folder"
  cread "$prog/logs/VTLog.log" 2>/dev/null | grep -q "Sandpiper 启动" || problem="the program's log is not in the demo's program folder"
  [ -z "$loop" ] || losetup -d "$loop"
  [ -z "$problem" ] || fail "$problem"
  grep -q '^Bus=usb' "$ini" && grep -q '^Removable=1' "$ini" && grep -q '^Image=disks/stick.img' "$ini" ||
    fail "no removable USB stick in machine.ini"
  grep -q '^root=host' "$ini" || fail "no host fixture tree"
  [ -z "$(ls -A "$root/host/sys/block")" ] || fail "host block devices are visible"
  local stick="$root/disks/stick.img"
  [ "$(stat -c %s "$stick")" = $((16 << 30)) ] || fail "the stick is not 16 GiB"
  [ "$(du -k "$stick" | cut -f1)" -lt 1024 ] || fail "the stick is not sparse"
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert d['user']['id']" "$root/vip.json" ||
    fail "vip.json gives no user id"
  grep -q "^Path=C:\\\\Program Files\\\\Sandpiper\\\\Sandpiper.exe" "$ini" || fail "no program path"
}

check_maker() {
  step "the maker-api stand-in"
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$root/demo/maker/ca.pem" "$url/Index/Winre/getMirrorList")
  [ "$code" = 403 ] || fail "an unsigned catalogue request was answered $code"
  signed_get /Index/Winre/getMirrorList > "$out/catalogue.json" || fail "no catalogue"
  python3 - "$out/catalogue.json" > "$out/images.txt" <<'PY' || fail "the catalogue is not the demo's"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["code"] == 200
images = [i for s in d["result"] for i in s["data"]]
assert 2 <= len(images) <= 3, len(images)
for i in images:
    assert 1 << 20 <= i["mirror_size"] <= 16 << 20, i["mirror_size"]
    print(i["mirror_url"], i["mirror_md5"], i["mirror_size"])
PY
  while read -r u digest bytes; do
    [ "${u#"$url"/}" != "$u" ] || fail "image address $u is not the stand-in's"
    local got
    got=$(curl -sf --cacert "$root/demo/maker/ca.pem" "$u" | md5sum | cut -d' ' -f1)
    [ "$got" = "$digest" ] || fail "$u: MD5 $got, catalogue $digest"
  done < "$out/images.txt"
  signed_get /Index/Driver/toolList | grep -q '"tools"' || fail "no toolbox list"
  echo "catalogue: $(wc -l < "$out/images.txt") images, digests match"
}

# The program's main window on the run's display: mapped at 1020x670, the welcome reminder
# answered, PNGs kept, closed with its close box.
check_main_window() {
  step "the main window"
  wait_for 120 has_window 'Pebble一键重装系统' || fail "no main window within 120 s"
  echo "time to the main window: $(($(now_ms) - run_started)) ms (run.sh started to the window mapped)"
  local main
  main=$(window_id 'Pebble一键重装系统')
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$main")"
  [ "$WIDTH" = 1020 ] && [ "$HEIGHT" = 670 ] || fail "the main window is ${WIDTH}x$HEIGHT"
  local mx=$X my=$Y
  check_maker
  # The welcome reminder comes on the window's first timer.
  if wait_for 20 has_window '提醒'; then
    local dlg
    dlg=$(window_id '提醒')
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$dlg")"
    # The line under the reminder's caption (the border's 1 px margin above it), painted.
    screenshot_when main-window-welcome $((X + 100)) $((Y + 41)) "229 229 229"
    DISPLAY=$display xdotool mousemove $((X + 257)) $((Y + 237)) click 1  # "好的"
    wait_for 20 no_window '提醒' || fail "the welcome reminder stayed after 好的"
  else
    fail "no welcome reminder"
  fi
  # The caption's blue, no longer veiled by the reminder's mask, and the page's white where the
  # reminder was.
  screenshot_when main-window $((mx + 300)) $((my + 20)) "47 128 237" $((mx + 510)) $((my + 450)) "255 255 255"
  visit_pages "$mx" "$my"
  drive_workflows "$mx" "$my"
  # btn_close; the run may end (and its Xvfb with it) before xdotool has let go of the display,
  # so only the run's end tells whether the click worked.
  DISPLAY=$display xdotool mousemove $((mx + 1000)) $((my + 20)) click 1 2>/dev/null || true
}

# The navigation column's three pages by XTEST clicks, each kept as a PNG once its button shows
# selected and the page has painted: the USB page (its device list holds the demo stick) with its
# make button, the toolbox with the stand-in's tools, then back to the online page.
visit_pages() {
  local mx=$1 my=$2 selected="207 224 251"
  DISPLAY=$display xdotool mousemove $((mx + 75)) $((my + 237)) click 1  # "U盘启动重装"
  screenshot_when usb-page $((mx + 10)) $((my + 237)) "$selected" $((mx + 300)) $((my + 347)) "47 128 237"
  # The device list drops down as a window of its own, one 32-pixel row per device: the demo
  # stick's alone (a host disk would add a row).
  DISPLAY=$display xdotool mousemove $((mx + 680)) $((my + 231)) click 1  # the device list's arrow
  wait_for 20 dropped_list >/dev/null || fail "the device list did not drop down"
  screenshot_when usb-device-list $((mx + 630)) $((my + 270)) "47 128 237"
  local rows
  rows=$(( ($(dropped_list) - 2) / 32 ))
  [ "$rows" = 1 ] || fail "the device list has $rows rows"
  DISPLAY=$display xdotool mousemove $((mx + 900)) $((my + 500)) click 1  # outside the list
  wait_for 20 no_list || fail "the device list stayed"
  DISPLAY=$display xdotool mousemove $((mx + 75)) $((my + 289)) click 1  # "装机应用"
  screenshot_when toolbox-page $((mx + 10)) $((my + 289)) "$selected" $((mx + 190)) $((my + 215)) "58 136 238"
  DISPLAY=$display xdotool mousemove $((mx + 75)) $((my + 185)) click 1  # "一键重装系统"
  screenshot_when online-page $((mx + 10)) $((my + 185)) "$selected" $((mx + 300)) $((my + 347)) "255 255 255"
}

# The hook for the two workflows: online renew to the restart page, the stick made, then
# `bash scripts/boot-demo-stick.sh` with its marker. The USB half is still to be written here (the
# USB workflow's own end-to-end runs drive its pages on the test main window). The online half
# runs unless SANDPIPER_E2E_ONLINE=0.
drive_workflows() {
  [ "${SANDPIPER_E2E_ONLINE:-1}" = 1 ] && drive_online "$@"
  return 0
}

# Online renew on the demo machine: "AI一键重装" with the recommended image, the environment test,
# the consent ("我已知晓，同意安装", "继续重装"), the downloads from the stand-in, the PE preparation
# and the boot entries, the restart page; "立即重启" is recorded by the shutdown stand-in. The boot
# store then holds the PE's loader as the one-time boot sequence.
drive_online() {
  local mx=$1 my=$2
  step "online renew"
  DISPLAY=$display xdotool mousemove $((mx + 585)) $((my + 583)) click 1  # "AI一键重装"
  wait_for 120 has_window '提示' || fail "no consent after the environment test"
  local dlg
  dlg=$(window_id '提示')
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$dlg")"
  screenshot_when online-consent $((X + 650)) $((Y + 495)) "47 128 237"
  DISPLAY=$display xdotool mousemove $((X + 275)) $((Y + 485)) click 1  # "我已知晓，同意安装"
  DISPLAY=$display xdotool mousemove $((X + 678)) $((Y + 487)) click 1  # "继续重装"
  wait_for 20 no_window '提示' || fail "the consent stayed"
  local deadline=$((SECONDS + 180))
  until [ "$(xwd -root -display "$display" | xwdtopnm 2>/dev/null | pnmcut -left $((mx + 630)) -top $((my + 330)) -width 1 -height 1 | pnmnoraw | tail -n1 | xargs)" = "47 128 237" ]; do
    [ $SECONDS -lt $deadline ] || { screenshot online-stuck; fail "no restart page within 180 s"; }
    sleep 0.5
  done
  screenshot_when online-restart-page $((mx + 630)) $((my + 330)) "47 128 237" $((mx + 870)) $((my + 60)) "45 124 246"
  grep -q '^description=Veltrim Windows PE$' "$root/bcd.store" && grep -q '^bootsequence=' "$root/bcd.store" ||
    { cat "$root/bcd.store"; fail "the boot store has no PE entry in its boot sequence"; }
  DISPLAY=$display xdotool mousemove $((mx + 667)) $((my + 338)) click 1  # "立即重启"
  wait_for 20 grep -q '^/r' "$root/shutdown.log" || fail "the restart was not recorded"
  echo "online renew: restart page reached, PE boot entry in bcd.store, restart recorded in shutdown.log"
}

# The program itself asked the stand-in for the catalogue, signed as the server wants it.
program_asked_the_catalogue() {
  grep -v ' e2e$' "$root/demo/maker/requests.log" | grep -q '^accepted catalogue ' ||
    { cat "$root/demo/maker/requests.log"; fail "the program's catalogue request did not reach the stand-in"; }
}

no_leftovers() {
  [ -z "$(findmnt -rn -o TARGET | grep -F "$root/")" ] || fail "a mount below the demo machine outlived run.sh"
  ! pgrep -f "$root/demo/maker/server.pem" >/dev/null || fail "the maker-api stand-in outlived run.sh"
  [ -z "${display:-}" ] || ! xwininfo -root -display "$display" >/dev/null 2>&1 || fail "the Xvfb of run.sh outlived it"
}

# BUILD_DIR names a tree that holds the program: run.sh neither configures nor builds it.
tree_stamp() { stat -c '%n %Y' "$build/CMakeCache.txt" "$build/build.ninja" "$build/app/sandpiper"; }
stamp_before=$(tree_stamp)

# ---- 1. The first run ------------------------------------------------------------------------
step "first run: bash scripts/run.sh"
run_started=$(now_ms)
start_run "$out/run1.log"
wait_for 120 grep -q '^Sandpiper: display ' "$out/run1.log" || { cat "$out/run1.log"; fail "no display line"; }
display=$(line_of "$out/run1.log" 'Sandpiper: display \(:[0-9]*\).*')
echo "display $display"
wait_for 120 grep -q '^Sandpiper: maker-api stand-in at ' "$out/run1.log" || { cat "$out/run1.log"; fail "no maker-api"; }
url=$(line_of "$out/run1.log" 'Sandpiper: maker-api stand-in at \(https:\/\/127\.0\.0\.1:[0-9]*\)\/.*')
echo "maker-api $url"
ready_inode=$(stat -c %i "$root/demo/ready")
window_or_end() { has_window 'Pebble一键重装系统' || ! kill -0 "$runpid" 2>/dev/null; }
wait_for 60 window_or_end && kill -0 "$runpid" 2>/dev/null || { cat "$out/run1.log"; fail "the program ended without its main window"; }
check_main_window
wait_run 60 || fail "run.sh ended with $?"
program_asked_the_catalogue
# The loading splash the entry showed before the window, as the splash stand-in recorded it.
[ "$(cat "$root/splash.log")" = "$(printf 'state:加载中...\nprogress:30\nprogress:60\nprogress:80\nprogress:100\nexit:')" ] ||
  { cat "$root/splash.log"; fail "the splash did not go through its steps"; }
check_demo_machine
# What the program writes stays in the demo: its log is in the demo's program folder.
grep -q "^Sandpiper: log written to $root/.*/Program Files/Sandpiper/logs/VTLog.log" "$out/run1.log" ||
  fail "the program's log is not below the demo machine"
no_leftovers

# ---- 2. A second run reuses the machine ------------------------------------------------------
step "second run"
start_run "$out/run2.log" /uidemo=main "/snapshot=$out/snapshot.png"
wait_run 120 || { cat "$out/run2.log"; fail "run 2 ended with an error"; }
grep -q "demo-machine: made" "$out/run2.log" && fail "the second run made the demo machine again"
[ "$(stat -c %i "$root/demo/ready")" = "$ready_inode" ] || fail "the second run replaced the demo machine"
no_leftovers

# ---- 3. --reset-demo -------------------------------------------------------------------------
step "run.sh --reset-demo"
echo left > "$root/drives/D/left-by-the-user.txt"
start_run "$out/run3.log" --reset-demo /uidemo=main "/snapshot=$out/reset-snapshot.png"
wait_run 120 || { cat "$out/run3.log"; fail "run 3 ended with an error"; }
grep -q "demo-machine: made" "$out/run3.log" || fail "--reset-demo did not make the machine"
[ ! -e "$root/drives/D/left-by-the-user.txt" ] || fail "--reset-demo kept the old machine"
[ -f "$out/reset-snapshot.png" ] || fail "no snapshot after --reset-demo"
grep -q "^Sandpiper: display" "$out/run3.log" && fail "a /snapshot= run started Xvfb"

[ "$(tree_stamp)" = "$stamp_before" ] || fail "run.sh configured or built the tree named by BUILD_DIR"
grep -l -E '^\[[0-9]+/[0-9]+\]|^-- Configuring' "$out"/run?.log && fail "run.sh ran the build"

# A folder that is no demo machine is left alone, with and without --reset-demo.
step "run.sh on a machine root of one's own"
own="$out/own-machine"
rm -rf "$own" && mkdir -p "$own/drives/C" && echo mine > "$own/drives/C/keep.txt" && printf '[drives]\nC=drives/C\n' > "$own/machine.ini"
for reset in "" --reset-demo; do
  status=0
  env -u DISPLAY SANDPIPER_MACHINE="$own" BUILD_DIR="$build" bash "$repo/scripts/run.sh" $reset "/snapshot=$out/own.png" > "$out/own.log" 2>&1 || status=$?
  [ $status != 0 ] && grep -q "is not a demo machine" "$out/own.log" || { cat "$out/own.log"; fail "run.sh $reset took a machine root of one's own"; }
  [ "$(cat "$own/drives/C/keep.txt")" = mine ] || fail "run.sh $reset changed a machine root of one's own"
done
rm -rf "$own"

# ---- 4. The stick's boot script --------------------------------------------------------------
step "boot-demo-stick.sh on the stick not yet made"
status=0
SANDPIPER_MACHINE=$root bash "$repo/scripts/boot-demo-stick.sh" > "$out/boot.log" 2>&1 || status=$?
cat "$out/boot.log"
[ $status = 2 ] && grep -q "no boot record yet" "$out/boot.log" || fail "boot-demo-stick.sh on an empty stick ended with $status"
if command -v qemu-system-x86_64 >/dev/null && command -v nasm >/dev/null; then
  # A stick whose first sector is the boot tests' loader as a boot sector: the BIOS starts it and
  # the script prints what it wrote; the UEFI boot finds no loader and stops at the firmware's
  # shell. (Until the program makes the stick here, this stands for a made stick.)
  step "boot-demo-stick.sh on a stick with boot code"
  nasm -f bin -DBOOT_SECTOR "$repo/tests/bootrecord/qemu/loader.asm" -o "$out/bootsector.bin"
  dd if="$out/bootsector.bin" of="$root/disks/stick.img" conv=notrunc status=none
  status=0
  SANDPIPER_MACHINE=$root BOOT_SECONDS=60 bash "$repo/scripts/boot-demo-stick.sh" > "$out/boot.log" 2>&1 || status=$?
  cat "$out/boot.log"
  [ $status = 0 ] || fail "boot-demo-stick.sh ended with $status"
  grep -q "^Booting from Hard Disk\.\.BOOT-OK DL=80" "$out/boot.log" || fail "the boot code's text was not printed"
  grep -q "== SeaBIOS: reached the loader (BOOT-OK) ==" "$out/boot.log" || fail "SeaBIOS did not reach the loader"
fi

echo ok
