#!/usr/bin/env bash
# End to end, the demo's faults: `bash scripts/run.sh` as the README writes it (no DISPLAY, a fresh
# demo machine, the test's own build tree), the USB page driven by XTEST (xdotool).
#
#   run_demo_faults_e2e.sh REPO BUILD OUT
#
# 1. The maker-api stand-in stops while the make is being confirmed (run.sh started it; the test
#    ends its process): the format goes on (it needs no server), the download's first request
#    finds neither the server nor the network, and the USB page shows its own error page, the
#    network panel "wnd_download_error_network" ("网络未连接，请检查网络配置，并保持网络通畅").
#    The program runs on: "回到首页", then its close box ends it with 0.
# 2. The next run has its server again; the stick is taken away while the make runs: its image
#    file is deleted while the make's PE step unpacks the PE archive onto the stick. So that the
#    deletion falls there whatever the load, the test holds attachment locks ("volumes/disk<N>-
#    <offset>/lock", which a process holds while it gives a volume's files a folder): the data
#    partition's from the format's result box until the PE partition has its folder (the download
#    step's drive list gives it one), then the PE partition's until the PE step has begun; the
#    7-Zip front that unpacks onto the PE partition, a process of its own, waits for that lock. The
#    file goes, the lock is let go: the make page shows its missing-disk panel
#    "wnd_udisk_missing_error" ("检测不到U盘设备"); the program runs on and ends with 0.
# 3. The next run gives the stick back (an empty 16 GiB file, as run.sh says) and makes it whole:
#    the finished panel, the stick read by outside tools and booted by scripts/boot-demo-stick.sh.
# 4. A run on a display smaller than the window (1024x600, the test's own Xvfb): the demo machine
#    declares that screen, and the main window has its caption and the caption's buttons on it.
#    Minimised by its button it is unmapped (no window manager); a second run.sh, refused with 75,
#    brings it back (mapped and painted). Then a window manager (openbox) takes the screen: the
#    minimise iconifies the window through it, and a refused run.sh restores it again.
# No run leaves a server, a volume server, a mount or its Xvfb behind.
set -euo pipefail
repo=$1
build=$2
out=$3
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.pnm "$out"/*.log "$out"/*.txt "$out"/release-*
root="$out/demo-machine"
bash "$repo/scripts/demo-machine.sh" remove "$root"
. "$(dirname "$0")/demo_e2e_lib.sh"

holders=""
# The locks the test holds are let go whatever the outcome; the demo machine goes.
let_go_of_holders() {
  local pid
  for pid in $holders; do pkill -P "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  holders=""
}
# The small screen of run 4 and its window manager, while they run.
small_screen_pids=""
stop_small_screen() {
  local pid
  for pid in $small_screen_pids; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  small_screen_pids=""
}
trap 'let_go_of_holders; stop_run; stop_small_screen; bash "$repo/scripts/demo-machine.sh" remove "$root"' EXIT

# The error page's and the make page's "回到首页" (alone on the missing-disk panel: centred).
back_home_from_error_page() { click $((mx + 250)) $((my + 588)); }
back_home_from_missing_panel() { click $((mx + 585)) $((my + 588)); }

# The program is still running and ends by its close box with 0 once its USB page is back on
# its select page.
program_ends_well() {
  kill -0 "$runpid" 2>/dev/null || fail "the program ended by itself"
  # The select page: neither the download's nor the make's step marked in the header.
  SHOT_SECONDS=30 screenshot_when "$1-back-home" $((mx + 540)) $((my + 60)) "238 240 243" $((mx + 875)) $((my + 60)) "238 240 243"
  close_main_window
  wait_run 120 || fail "run.sh ended with $?"
  no_leftovers
}

# ---- 1. The server stops ---------------------------------------------------------------------
step "the maker-api stand-in stops during the USB workflow"
start_program "$out/run1.log"
answer_welcome fault1-main-window
open_usb_page fault1-usb-page
stop_server() {
  local pid
  pid=$(pgrep -f "$root/demo/maker/server.pem") || fail "no maker-api stand-in runs"
  kill -TERM "$pid"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the maker-api stand-in did not stop"
  ! curl -s --max-time 10 --cacert "$root/demo/maker/ca.pem" -o /dev/null "$url/" || fail "the stopped stand-in still answers"
  echo "maker-api stand-in stopped"
}
usb_make_and_format stop_server
usb_download_pages
wait_for 30 log_has "U盘重装错误页: 显示面板 wnd_download_error_network" ||
  { program_log | tail -n 30; fail "the USB page did not show its network panel"; }
# The error page: the download's step still marked in the header, its two buttons ("回到首页",
# "重试").
screenshot_when fault1-network-error $((mx + 540)) $((my + 60)) "$step_on" $((mx + 200)) $((my + 580)) "$blue" \
  $((mx + 340)) $((my + 580)) "$blue"
echo "the server stopped: the USB page's network panel ($out/fault1-network-error.png)"
back_home_from_error_page
program_ends_well fault1

# ---- 2. The stick goes while making ----------------------------------------------------------
step "the stick's image deleted while the make runs"
start_program "$out/run2.log"
answer_welcome fault2-main-window
open_usb_page fault2-usb-page
# The stick's disk number, as machine.ini declares it; its volumes' homes, PE partition first.
stick_disk=$(awk -F'[].[]' '/^\[disk\./ {n = $3} /^Image=disks\/stick\.img$/ {print n}' "$root/machine.ini")
stick_homes() { ls -d "$root/volumes/disk$stick_disk-"* | awk -F- '{print $NF, $0}' | sort -n | cut -d' ' -f2-; }
# Holds a volume's attachment lock (flock(1) over a reader of a FIFO) until let_go_of_volume
# with the same home writes the FIFO's end.
declare -A holder_of
hold_volume() {
  local n
  n=$(basename "$1")
  mkfifo "$out/release-$n"
  flock -x "$1/lock" sh -c 'echo held; exec cat "$1" > /dev/null' sh "$out/release-$n" > "$out/hold-$n.log" 2>&1 &
  holder_of[$n]=$!
  holders="$holders $!"
  wait_for 30 grep -q held "$out/hold-$n.log" || fail "the attachment lock of $1 could not be taken"
}
let_go_of_volume() {
  local n
  n=$(basename "$1")
  : > "$out/release-$n"
  wait_for 30 bash -c "! kill -0 ${holder_of[$n]} 2>/dev/null" || fail "the attachment lock of $1 was not let go"
  rm -f "$out/release-$n"
}
hold_data_volume() {
  mapfile -t homes < <(stick_homes)
  [ ${#homes[@]} = 2 ] || fail "the stick has ${#homes[@]} volumes, not 2"
  hold_volume "${homes[1]}"
  echo "the data partition's attachment lock held"
}
usb_make_and_format "" hold_data_volume
# The download step's drive list gives the PE partition its folder, then waits for the data
# partition's lock.
wait_for 120 bash -c "findmnt -rn -o TARGET | grep -xF '${homes[0]}/files' > /dev/null" || fail "the PE partition got no folder"
hold_volume "${homes[0]}"
let_go_of_volume "${homes[1]}"
echo "the PE partition's attachment lock held; the data partition's let go"
wait_for 300 log_has "提取WinPE压缩包..." || { program_log | tail -n 30; fail "the make's PE step did not begin"; }
screenshot fault2-pe-step
rm "$root/disks/stick.img"
let_go_of_volume "${homes[0]}"
holders=""
echo "the stick's image deleted while the PE step unpacks onto it"
usb_download_pages
usb_make_page
[ "$made_panel" = wnd_udisk_missing_error ] || { program_log | tail -n 40; fail "the make ended on $made_panel"; }
# The missing-disk panel: its one button, centred.
screenshot_when fault2-stick-missing $((mx + 630)) $((my + 580)) "$blue" $((mx + 875)) $((my + 60)) "$step_on"
echo "the stick taken away: the make page's missing-disk panel ($out/fault2-stick-missing.png)"
back_home_from_missing_panel
program_ends_well fault2

# ---- 3. The stick back, made whole -----------------------------------------------------------
step "the next run: the stick back and made"
start_program "$out/run3.log"
grep -q "the USB stick disks/stick.img is back (empty)" "$out/run3.log" || { cat "$out/run3.log"; fail "run.sh did not give the stick back"; }
answer_welcome fault3-main-window
usb_make_whole 2  # the chooser's second family (win10), its first image
close_main_window
wait_run 120 || fail "run.sh ended with $?"
no_leftovers
check_made_stick "$(image_digest win10_22h2_pro_x64)"
if command -v qemu-system-x86_64 >/dev/null; then
  boot_made_stick
else
  echo "qemu-system-x86_64 is not installed: the stick is not booted"
fi

# ---- 4. A small screen; the window minimised and brought back by a refused run.sh ---------------
step "a 1024x600 display: the window on it, minimised, brought back by a refused run.sh"
numfile="$out/small-display.txt"
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
small_screen_pids=$!
wait_for 30 test -s "$numfile" || fail "the test's Xvfb gave no display"
run_display=":$(head -n1 "$numfile")"
start_program "$out/run4.log"
# The demo machine declares the screen it shows on.
declared=$(awk -F= '/^\[/ {s = $0} s == "[display]" && ($1 == "Width" || $1 == "Height") {printf "%s ", $2}' "$root/machine.ini")
[ "$declared" = "1024 600 " ] || { cat "$root/machine.ini"; fail "machine.ini declares the screen as $declared"; }
answer_welcome small-main-window
[ "$mx" -ge 0 ] && [ "$my" -ge 0 ] && [ $((mx + 1020)) -le 1024 ] ||
  fail "the main window is at $mx,$my: its caption or buttons leave the 1024x600 screen"
# The caption's blue left of the title and right of the close button, both on the screen.
screenshot_when small-screen $((mx + 300)) $((my + 20)) "47 128 237" $((mx + 1017)) $((my + 20)) "47 128 237"
echo "the main window at $mx,$my on the 1024x600 screen ($out/small-screen.png)"

# Whether the window's ICCCM state, as the window manager keeps it, is $2 ("Normal", "Iconic";
# empty without a manager).
wm_state_is() {
  [ "$(DISPLAY=$display xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p')" = "$2" ]
}
# The caption's "最小化": the window goes from the screen. Sets `main` to its id.
minimise_main_window() {
  main=$(window_id 'Pebble一键重装系统' 1020x670)
  [ -n "$main" ] || fail "no main window to minimise"
  click $((mx + 970)) $((my + 20))  # "最小化"
  wait_for 20 no_window 'Pebble一键重装系统' 1020x670 || fail "the main window stayed after 最小化"
}
# A second run.sh while this one runs: refused with 75, it brings the window back to the screen,
# painted (the caption's blue; PNG $1).
second_run_brings_it_back() {
  local status=0
  env -u DISPLAY SANDPIPER_MACHINE="$root" BUILD_DIR="$build" timeout 60 bash "$repo/scripts/run.sh" \
    > "$out/$1.log" 2>&1 || status=$?
  cat "$out/$1.log"
  [ $status = 75 ] || fail "the second run.sh ended with $status, not 75"
  grep -q "^Sandpiper: its window is brought to the front" "$out/$1.log" || fail "the second run.sh did not bring the window forward"
  wait_for 20 has_window 'Pebble一键重装系统' 1020x670 || fail "the refused run.sh did not bring the window back"
  window_place "$main" || fail "the main window went away"
  mx=$X my=$Y
  screenshot_when "$1" $((mx + 300)) $((my + 20)) "47 128 237"
}
minimise_main_window
wm_state_is "$main" "" || fail "a window manager runs on the test's screen"
second_run_brings_it_back small-screen-back
echo "no window manager: minimised (unmapped), brought back by a refused run.sh ($out/small-screen-back.png)"

DISPLAY=$display openbox --sm-disable > "$out/openbox.log" 2>&1 &
small_screen_pids="$! $small_screen_pids"
wait_for 30 wm_state_is "$main" Normal || { cat "$out/openbox.log"; fail "openbox does not manage the main window"; }
window_place "$main" || fail "the main window went away"
mx=$X my=$Y
minimise_main_window
wait_for 20 wm_state_is "$main" Iconic || fail "the window manager did not iconify the window"
second_run_brings_it_back small-screen-back-wm
wm_state_is "$main" Normal || fail "the window is back but not in the normal state"
echo "openbox: iconified, restored by a refused run.sh ($out/small-screen-back-wm.png)"
close_main_window
wait_run 120 || fail "run.sh ended with $?"
no_leftovers
stop_small_screen

echo ok
