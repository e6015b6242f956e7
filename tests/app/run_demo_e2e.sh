#!/usr/bin/env bash
# End to end: `bash scripts/run.sh` as the README writes it, with no DISPLAY, a fresh demo machine
# and the test's own build tree (BUILD_DIR, so nothing is rebuilt).
#
#   run_demo_e2e.sh REPO BUILD OUT
#
# 1. The first run makes the demo machine (checked file by file: drives, program folder, the
#    16 GiB sparse USB stick still empty, no host block devices) and starts the program. While the
#    program's main window is up, the maker-api stand-in is asked as the program asks it (a signed
#    catalogue request over TLS with the demo's CA, each image fetched and its MD5 compared).
#    The window titled "Pebble一键重装系统" must map at 1020x670; the time from the start of the run
#    (demo machine made) to the mapped window is printed; the welcome reminder is answered "好的"
#    by an XTEST click; a second run.sh on the same machine meanwhile ends with 75, saying that a
#    demo runs on this display and that its window was brought forward, and leaves the first's
#    volumes attached; the three pages are
#    visited by their navigation buttons: on the toolbox page the cards show their icons and a
#    click on two cards downloads, checks and runs those tools; "检查更新" starts the demo's
#    updater and the program's tip says the version is the newest; the account pages are the
#    demo's Chinese pages (the caption shows the demo user, the user centre signs out, the
#    sign-in page's demo button signs the demo user in again); the catalogue names each image's family once; then both
#    workflows run in the window (drive_workflows), the image downloads with the P2SP library
#    signed in (its token asked for, no P2SP failure logged): the USB page makes the demo stick with the
#    image chosen in the chooser (confirmation, format, download and make pages, the finished
#    panel), then online renew runs to the restart page. PNGs of the screen are kept in OUT;
#    "btn_close" (XTEST) ends the program, run.sh ends with 0 and leaves no server, Xvfb, volume
#    server or mount behind; the program's own signed catalogue request reached the stand-in.
#    The loading splash went through its steps before the window (splash.log). The made stick is
#    read by sfdisk, fsck.fat, mtools and wimlib-imagex, and scripts/boot-demo-stick.sh boots it:
#    "BOOT-OK" under SeaBIOS, "EFI-BOOT-OK" under OVMF (where installed). The run printed a line
#    per stage and the time from the command to the program's start, and the log it names at its
#    end can be read after it.
# 2. A second run reuses the demo machine (not made again).
# 3. `run.sh --reset-demo` makes it anew (a file left in it is gone, the stick is empty again).
# 4. scripts/boot-demo-stick.sh refuses the stick that has not been made (exit 2).
#
# SANDPIPER_E2E_USB=0 or SANDPIPER_E2E_ONLINE=0 leaves that workflow out. The fault runs (the
# server stopped, the stick taken away while making) are run_demo_faults_e2e.sh.
set -euo pipefail
repo=$1
build=$2
out=$3
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.pnm "$out"/*.log
root="$out/demo-machine"
bash "$repo/scripts/demo-machine.sh" remove "$root"
. "$(dirname "$0")/demo_e2e_lib.sh"

# The demo machine goes whatever the outcome (its mounts and loop devices with it); the logs and
# PNGs stay in OUT.
trap 'stop_run; bash "$repo/scripts/demo-machine.sh" remove "$root"' EXIT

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
    sfdisk -d "$root/disks/system.img" | contains 'start=        2048.*type=7' || fail "no NTFS partition at 1 MiB"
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
  cread "ProgramData/Sandpiper/config.ini" 2>/dev/null | contains '^\[App\]' || problem="no ProgramData\\Sandpiper\\config.ini"
  cfolders "Windows/System32" || problem="no Windows folder"
  # What the USB make takes from the program folder: the boot data and the PE-side programs.
  cread "$prog/vtmbr.dat" 2>/dev/null | cmp -s - "$build/app/vtmbr.dat" || problem="the program folder's vtmbr.dat is not the build's"
  for arch in x64 x86; do
    cread "$prog/$arch/KitewingAppPE.exe" >/dev/null 2>&1 || problem="no $arch\\KitewingAppPE.exe in the program folder"
  done
  cread "$prog/logs/VTLog.log" 2>/dev/null | contains "Sandpiper 启动" || problem="the program's log is not in the demo's program folder"
  [ -z "$loop" ] || losetup -d "$loop"
  [ -z "$problem" ] || fail "$problem"
  grep -q '^Bus=usb' "$ini" && grep -q '^Removable=1' "$ini" && grep -q '^Image=disks/stick.img' "$ini" ||
    fail "no removable USB stick in machine.ini"
  grep -q '^root=host' "$ini" || fail "no host fixture tree"
  [ -z "$(ls -A "$root/host/sys/block")" ] || fail "host block devices are visible"
  # The tools the USB make runs by their Windows names take the machine's drive paths.
  grep -qx "7z.exe=$build/standins/tools/7z" "$ini" && grep -qx "wimlib-imagex.exe=$build/standins/tools/wimlib-imagex" "$ini" ||
    fail "machine.ini does not name the build's fronts of 7z and wimlib-imagex"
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
# The pages show an image as its family's name, a blank and its own name: the family once.
for s in d["result"]:
    for i in s["data"]:
        shown = s["system_name"] + " " + i["mirror_name"]
        assert shown.count(s["system_name"]) == 1, "the pages would show " + shown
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
  signed_get /Index/Driver/toolList | contains '"tools"' || fail "no toolbox list"
  echo "catalogue: $(wc -l < "$out/images.txt") images, digests match"
}

# The stick before any make: 16 GiB, sparse, no boot record.
check_empty_stick() {
  local stick="$root/disks/stick.img"
  [ "$(stat -c %s "$stick")" = $((16 << 30)) ] || fail "the stick is not 16 GiB"
  [ "$(du -k "$stick" | cut -f1)" -lt 1024 ] || fail "the stick is not sparse"
  [ "$(od -An -tx1 -j510 -N2 "$stick" | tr -d ' \n')" != 55aa ] || fail "the stick has a boot record before any make"
}

# The program's main window on the run's display: mapped at 1020x670, the welcome reminder
# answered, the pages visited, the workflows run, PNGs kept, closed with its close box.
check_main_window() {
  step "the main window"
  echo "time to the main window: $((window_shown - run_started)) ms (run.sh started to the window mapped)"
  check_empty_stick
  check_maker
  # The welcome reminder comes on the window's first timer.
  answer_welcome main-window
  visit_pages
  drive_workflows
  close_main_window
}

# The navigation column's three pages by XTEST clicks, each kept as a PNG once its button shows
# selected and the page has painted: the USB page (its device list holds the demo stick) with its
# make button, the toolbox with the stand-in's tools, then back to the online page.
visit_pages() {
  open_usb_page usb-page
  # The device list drops down as a window of its own, one 32-pixel row per device: the demo
  # stick's alone (a host disk would add a row).
  click $((mx + 680)) $((my + 231))  # the device list's arrow
  wait_for 20 dropped_list >/dev/null || fail "the device list did not drop down"
  screenshot_when usb-device-list $((mx + 630)) $((my + 270)) "$blue"
  local rows
  rows=$(( ($(dropped_list) - 2) / 32 ))
  [ "$rows" = 1 ] || fail "the device list has $rows rows"
  click $((mx + 500)) $((my + 266))  # the demo stick's row: chosen
  wait_for 20 no_list || fail "the device list stayed after its row was chosen"
  click $((mx + 75)) $((my + 289))  # "装机应用"
  screenshot_when toolbox-page $((mx + 10)) $((my + 289)) "$selected_nav" $((mx + 190)) $((my + 215)) "58 136 238"
  toolbox_runs_tools
  check_for_update
  account_pages
  open_online_page online-page
}

# The toolbox page: the cards show their icons (the demo's logos, one colour per tool: the
# installer's green, the portable tool's orange), the three advert slots each a tool (the third
# the portable tool); a click on a card downloads the tool, checks its signature and runs it (the
# demo's tools note their runs in tools.log of the machine).
toolbox_runs_tools() {
  step "the toolbox's tools"
  screenshot_when toolbox-icons $((mx + 478)) $((my + 332)) "39 174 96" $((mx + 195)) $((my + 500)) "242 153 74" \
    $((mx + 925)) $((my + 150)) "242 153 74"
  click $((mx + 305)) $((my + 520))  # the portable tool's card
  wait_for 60 grep -qs '^portable.exe ran' "$root/tools.log" || { program_log | tail -n 20; fail "the portable tool did not run"; }
  click $((mx + 485)) $((my + 388))  # the installer's card, below its icon (its texts take no clicks)
  wait_for 60 grep -qs '^installer.exe ran' "$root/tools.log" || { program_log | tail -n 20; fail "the installer did not run"; }
  if log_has "文件签名校验失败"; then fail "a tool's signature was refused"; fi
  echo "toolbox: $(tr '\n' ';' < "$root/tools.log")"
}

# "检查更新" in the caption's menu starts the demo's updater (pinned by its MD5), which records its
# command line and ends; the server offers nothing newer than the running version, so the
# program's own tip ("提示") says so; its "确定" ends it.
check_for_update() {
  step "检查更新"
  click $((mx + 939)) $((my + 20))  # the caption's menu
  screenshot_when caption-menu $((mx + 1020)) $((my + 85)) "245 245 245"
  click $((mx + 981)) $((my + 127))  # "检查更新"
  wait_for 30 grep -qsx end "$root/updater.log" || fail "the updater did not run"
  grep -qx '/olver	350' "$root/updater.log" || { cat "$root/updater.log"; fail "the updater was not told the newest version"; }
  if log_has "no pinned updater digest" || log_has "updater not started"; then fail "the updater could not start"; fi
  wait_for 30 has_window '提示' || fail "no tip after 检查更新"
  log_has "the updater is done,newest 350,running 350,up to date" || { program_log | tail -n 20; fail "the check did not end as up to date"; }
  window_place "$(window_id '提示')" || fail "the tip went away"
  # Its OK button: 96 x 32 at the bottom right (root padding 7, the row's margins 30 and 20).
  local okx=$((X + WIDTH - 7 - 30 - 48)) oky=$((Y + HEIGHT - 7 - 20 - 16))
  screenshot_when update-up-to-date $((X + 100)) $((Y + 47)) "232 232 232"
  click $okx $oky  # "确定"
  wait_for 20 no_window '提示' && wait_for 20 no_window mask || fail "the tip stayed after 确定"
}

# The account pages are the demo's own Chinese pages: the caption's account button ("个人中心": the
# account module reported the demo user at start, which the hot-plug plug-in was handed too)
# opens the user centre (its blue header across the page, where the bridge's test page has
# none), its "登录其他账号" the sign-in page, whose "使用演示账号登录" signs in (the account module
# reports the user, which ends the page); the user centre's
# "退出登录" signs the user out (the caption shows "登录" again); the menu's "关于我们" the about
# page with its close button.
account_pages() {
  step "the account pages"
  grep -q '^user	.*演示用户' "$root/hotplug-calls.log" ||
    { cat "$root/hotplug-calls.log"; fail "the demo user was never reported to the caption"; }
  screenshot caption-signed-in
  click $((mx + 888)) $((my + 20))  # "个人中心"
  SHOT_SECONDS=30 screenshot_when account-user-centre $((mx + 580)) $((my + 75)) "$blue"
  click $((mx + 510)) $((my + 316))  # "登录其他账号"
  SHOT_SECONDS=30 screenshot_when account-sign-in $((mx + 610)) $((my + 115)) "$blue"
  click $((mx + 510)) $((my + 312))  # "使用演示账号登录"
  SHOT_SECONDS=30 screenshot_when account-user-centre-again $((mx + 580)) $((my + 75)) "$blue"
  local reported
  reported=$(grep -c '^user	' "$root/hotplug-calls.log")
  click $((mx + 510)) $((my + 437))  # "退出登录"
  wait_for 20 no_window mask || fail "the user centre stayed after 退出登录"
  wait_for 20 bash -c "[ \$(grep -c '^user	' '$root/hotplug-calls.log') -gt $reported ]" || fail "the sign-out was not reported"
  wait_for 20 last_display_is "signed out" || fail "the caption did not show the sign-out"
  screenshot caption-signed-out
  # Signed out, the account button ("登录") opens the user centre (the program signed this
  # device in after the sign-out); its "登录其他账号" the sign-in page, whose "使用演示账号登录" hands the demo account's token to the
  # account module, which signs the demo user in: the caption shows the user ("个人中心") and the
  # user centre comes back, closed by its "×".
  click $((mx + 888)) $((my + 20))  # "登录"
  SHOT_SECONDS=30 screenshot_when account-device-centre $((mx + 580)) $((my + 75)) "$blue"
  click $((mx + 510)) $((my + 316))  # "登录其他账号"
  SHOT_SECONDS=30 screenshot_when account-sign-in-again $((mx + 610)) $((my + 115)) "$blue"
  click $((mx + 510)) $((my + 312))  # "使用演示账号登录"
  wait_for 20 last_display_is "signed in" || { program_log | tail -n 20; fail "the demo sign-in did not sign the user in"; }
  log_has "a page signed in,handing it to the account module" || fail "the page's sign-in did not reach the account module"
  SHOT_SECONDS=30 screenshot_when account-user-centre-signed-in $((mx + 580)) $((my + 75)) "$blue"
  click $((mx + 712)) $((my + 82))  # the user centre's "×"
  wait_for 20 no_window mask || fail "the user centre stayed after ×"
  last_display_is "signed in" || fail "the caption no longer shows the user"
  screenshot caption-signed-in-again
  click $((mx + 939)) $((my + 20))  # the caption's menu
  screenshot_when caption-menu-2 $((mx + 1020)) $((my + 85)) "245 245 245"
  click $((mx + 981)) $((my + 191))  # "关于我们"
  SHOT_SECONDS=30 screenshot_when account-about $((mx + 735)) $((my + 120)) "$blue"
  click $((mx + 510)) $((my + 502))  # "关闭"
  wait_for 20 no_window mask || fail "the about page stayed"
}

# The account area the caption drew last: "signed in" (the user's picture and "个人中心") or
# "signed out" ("登录").
last_display_is() {
  [ "$(program_log | sed -n 's/.*SPartCaption::RefreshUserDisplay,\(signed in\|signed out\)$/\1/p' | tail -n1)" = "$1" ]
}

open_online_page() {
  click $((mx + 75)) $((my + 185))  # "一键重装系统"
  screenshot_when "$1" $((mx + 10)) $((my + 185)) "$selected_nav" $((mx + 300)) $((my + 347)) "255 255 255"
}

# The two workflows in the window: the demo stick made on the USB page (an image of the first
# family the chooser offers, "Windows 11 专业版", not the page's own choice), then online renew to
# the restart page (the USB page, finished, lets the online page be chosen). Either can be left
# out (SANDPIPER_E2E_USB=0, SANDPIPER_E2E_ONLINE=0).
drive_workflows() {
  if [ "${SANDPIPER_E2E_USB:-1}" = 1 ]; then
    usb_make_whole 1
    made_image=$(image_digest win11_23h2_pro_x64)
    open_online_page online-page-after-usb
  fi
  [ "${SANDPIPER_E2E_ONLINE:-1}" = 1 ] && drive_online
  return 0
}

# Online renew on the demo machine: "AI一键重装" with the recommended image, the environment test,
# the consent ("我已知晓，同意安装", "继续重装"), the downloads from the stand-in, the PE preparation
# and the boot entries, the restart page; "立即重启" is recorded by the shutdown stand-in. The boot
# store then holds the PE's loader as the one-time boot sequence.
drive_online() {
  step "online renew"
  click $((mx + 585)) $((my + 583))  # "AI一键重装"
  wait_for 120 has_window '提示' || fail "no consent after the environment test"
  window_place "$(window_id '提示')" || fail "the question box went away"
  screenshot_when online-consent $((X + 650)) $((Y + 495)) "$blue"
  click $((X + 275)) $((Y + 485))  # "我已知晓，同意安装"
  click $((X + 678)) $((Y + 487))  # "继续重装"
  wait_for 20 no_window '提示' || fail "the consent stayed"
  SHOT_SECONDS=180 screenshot_when online-restart-page $((mx + 630)) $((my + 330)) "$blue" $((mx + 870)) $((my + 60)) "$step_on"
  grep -q '^description=Veltrim Windows PE$' "$root/bcd.store" && grep -q '^bootsequence=' "$root/bcd.store" ||
    { cat "$root/bcd.store"; fail "the boot store has no PE entry in its boot sequence"; }
  click $((mx + 667)) $((my + 338))  # "立即重启"
  wait_for 20 grep -qs '^/r' "$root/shutdown.log" || fail "the restart was not recorded"
  echo "online renew: restart page reached, PE boot entry in bcd.store, restart recorded in shutdown.log"
}

# The program itself asked the stand-in for the catalogue, signed as the server wants it.
program_asked_the_catalogue() {
  grep -v ' e2e$' "$root/demo/maker/requests.log" | contains '^accepted catalogue ' ||
    { cat "$root/demo/maker/requests.log"; fail "the program's catalogue request did not reach the stand-in"; }
}

# BUILD_DIR names a tree that holds the program: run.sh neither configures nor builds it.
tree_stamp() { stat -c '%n %Y' "$build/CMakeCache.txt" "$build/build.ninja" "$build/app/sandpiper"; }
stamp_before=$(tree_stamp)
made_image=""

# A second run.sh on the machine while the first runs: it says that a demo runs (and on which
# display), brings the running program's window forward and ends with 75 within seconds,
# touching nothing else: the first program's volumes stay attached and its dialogs (the welcome
# reminder next) keep their layouts.
second_run_refused() {
  step "a second run.sh while the first runs"
  local before status=0 began=$SECONDS
  before=$(findmnt -rn -o TARGET | grep -F "$root/" | sort || true)
  [ -n "$before" ] || [ ! -f "$root/disks/system.img" ] || fail "the first run has no volume attached"
  env -u DISPLAY SANDPIPER_MACHINE="$root" BUILD_DIR="$build" timeout 60 bash "$repo/scripts/run.sh" \
    > "$out/run-second.log" 2>&1 || status=$?
  cat "$out/run-second.log"
  [ $status = 75 ] || fail "the second run.sh ended with $status, not 75"
  echo "the second run.sh gave up after $((SECONDS - began)) s"
  grep -q "^Sandpiper: a demo is already running on $root (display $display, " "$out/run-second.log" ||
    fail "the second run.sh did not say that a demo runs on $display"
  grep -q "^Sandpiper: its window is brought to the front" "$out/run-second.log" ||
    fail "the second run.sh did not bring the running program's window forward"
  [ "$(findmnt -rn -o TARGET | grep -F "$root/" | sort || true)" = "$before" ] || fail "the second run.sh changed the first's mounts"
  kill -0 "$runpid" 2>/dev/null || fail "the first run ended"
  [ -f "$root/demo/running" ] || fail "the second run.sh removed the first's record"
}

# The stages, one line each, and the time from the command to the program's start.
check_stage_lines() {
  local log=$1 line
  for line in "[4/6] demo machine: " "[5/6] server: " "[6/6] program: starting it "; do
    grep -qF "Sandpiper: $line" "$log" || { cat "$log"; fail "$log has no line \"Sandpiper: $line\""; }
  done
  echo "$(basename "$log"): run.sh to the program's start: $(sed -n 's/^Sandpiper: \[6\/6\] program: starting it \(.*\) after run.sh started$/\1/p' "$log")"
}

# The log the run names at its end can be read after it: it holds this run's start-up.
check_kept_log() {
  local log=$1
  grep -qx "Sandpiper: the program's log: $root/logs/VTLog.log" "$log" || { tail -n 5 "$log"; fail "run.sh named no readable log"; }
  contains "Sandpiper 启动" < "$root/logs/VTLog.log" || fail "$root/logs/VTLog.log does not hold the program's log"
}

# The P2SP library signed in to the stand-in and the image downloads took no failed P2SP step.
check_p2sp() {
  contains '^POST /XunLeiOpen/getLoginToken' < "$root/demo/maker/requests.log" ||
    { cat "$root/demo/maker/requests.log"; fail "the P2SP library never asked for its sign-in token"; }
  if contains -E 'init xl sdk failed|xl登录失败|xl创建任务失败' < "$root/logs/VTLog.log"; then
    grep -E 'init xl sdk failed|xl登录失败|xl创建任务失败' "$root/logs/VTLog.log" | head -n 5
    fail "the P2SP route failed"
  fi
}

# ---- 1. The first run ------------------------------------------------------------------------
step "first run: bash scripts/run.sh"
start_program "$out/run1.log"
ready_inode=$(stat -c %i "$root/demo/ready")
second_run_refused
check_main_window
wait_run 120 || fail "run.sh ended with $?"
check_stage_lines "$out/run1.log"
check_kept_log "$out/run1.log"
[ -z "$made_image" ] || check_p2sp
program_asked_the_catalogue
# The loading splash the entry showed before the window, as the splash stand-in recorded it.
[ "$(cat "$root/splash.log")" = "$(printf 'state:加载中...\nprogress:30\nprogress:60\nprogress:80\nprogress:100\nexit:')" ] ||
  { cat "$root/splash.log"; fail "the splash did not go through its steps"; }
check_demo_machine
# What the program writes stays in the demo: its log is in the demo's program folder.
grep -q "^Sandpiper: log written to $root/.*/Program Files/Sandpiper/logs/VTLog.log" "$out/run1.log" ||
  fail "the program's log is not below the demo machine"
no_leftovers
if [ -n "$made_image" ]; then
  check_made_stick "$made_image"
  if command -v qemu-system-x86_64 >/dev/null; then
    boot_made_stick
  else
    echo "qemu-system-x86_64 is not installed: the stick is not booted"
  fi
fi

# ---- 2. A second run reuses the machine ------------------------------------------------------
step "second run"
start_run "$out/run2.log" /uidemo=main "/snapshot=$out/snapshot.png"
wait_run 120 || { cat "$out/run2.log"; fail "run 2 ended with an error"; }
grep -q "demo-machine: made" "$out/run2.log" && fail "the second run made the demo machine again"
check_stage_lines "$out/run2.log"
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
check_empty_stick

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

# ---- 4. The stick's boot script on the stick made anew ---------------------------------------
step "boot-demo-stick.sh on the stick not yet made"
status=0
SANDPIPER_MACHINE=$root bash "$repo/scripts/boot-demo-stick.sh" > "$out/boot-unmade.log" 2>&1 || status=$?
cat "$out/boot-unmade.log"
[ $status = 2 ] && grep -q "no boot record yet" "$out/boot-unmade.log" || fail "boot-demo-stick.sh on an empty stick ended with $status"

echo ok
