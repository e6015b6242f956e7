# The end-to-end runs of the demo (`bash scripts/run.sh` with no DISPLAY) share these: starting and
# ending a run, waiting on conditions, screenshots and their pixels, the program's windows by title,
# the main window's pages driven by XTEST (xdotool), the USB make from the select page to its last
# panel, the made stick read by outside tools and booted by scripts/boot-demo-stick.sh.
#
# Sourced by run_demo_e2e.sh and run_demo_faults_e2e.sh, which set `repo`, `build`, `out` and
# `root` first. A run sets `runpid`, `display` and `url`; every wait is on a condition, bounded.

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $*"; }

# Ends the run's session: TERM, then KILL after `tenths` tenths of a second (100) if it is still there.
runpid=""
stop_run() {
  local tenths=${1:-100}
  if [ -n "$runpid" ] && kill -0 "$runpid" 2>/dev/null; then
    kill -TERM -- "-$runpid" 2>/dev/null || true
    for _ in $(seq 1 "$tenths"); do kill -0 "$runpid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$runpid" 2>/dev/null || true
  fi
}

# Starts run.sh in a session of its own (`run_session`, its process id), output to $1; with no
# DISPLAY (run.sh starts its own Xvfb), or on `run_display` when the test set one.
run_display=""
start_run() {
  local log=$1
  shift
  local display_env=(-u DISPLAY)
  [ -z "$run_display" ] || display_env=("DISPLAY=$run_display")
  env "${display_env[@]}" SANDPIPER_MACHINE="$root" BUILD_DIR="$build" setsid bash "$repo/scripts/run.sh" "$@" > "$log" 2>&1 &
  runpid=$!
  run_session=$runpid
}

# The pause between two looks of a wait begun at second `began`: a tenth of a second for the
# wait's first two seconds, then `later` (a long wait costs fewer processes).
look_pause() {
  local began=$1 later=$2
  if [ $SECONDS -lt $((began + 2)) ]; then sleep 0.1; else sleep "$later"; fi
}

# Waits (at most `seconds`) until the command succeeds; false when the time is up. After its
# first two seconds it looks every quarter of a second.
wait_for() {
  local seconds=$1
  shift
  local began=$SECONDS deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$@" && return 0
    look_pause "$began" 0.25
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

# Whether standard input holds a line grep matches with these arguments. It reads all of its
# input: `grep -q` ends at the first match, and the writer before it in a pipeline then dies of
# SIGPIPE, which pipefail takes for a failure (a large log read by ntfscat did so now and then).
contains() {
  local n
  n=$(grep -c "$@") || true
  [ "${n:-0}" != 0 ]
}

now_ms() { date +%s%3N; }

# What a run that showed no main window leaves to look at: the end of the program's log, the
# display's windows, the run's processes with their processor time, each program's threads (gdb)
# and a screenshot.
start_failure_facts() {
  echo "--- the program's log, its end"
  whole_program_log 2>/dev/null | tail -n 40 || echo "(not readable)"
  echo "--- the windows on $display"
  xwininfo -root -tree -display "$display" 2>/dev/null | grep -v '^[[:space:]]*$' | head -n 40 || true
  echo "--- the run's processes"
  ps -o pid,etime,time,stat,args -s "$run_session" 2>/dev/null | cut -c1-200 | head -n 30 || true
  local pid
  for pid in $(ps -o pid= -s "$run_session" 2>/dev/null || true); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      sandpiper)
        echo "--- the threads of program $pid"
        timeout 60 gdb -q -p "$pid" -batch -ex 'thread apply all bt 20' 2>/dev/null | grep -E '^(Thread|#)' | cut -c1-200 | head -n 150 || true
        ;;
    esac
  done
  ( grab_screen start-failed ) >/dev/null 2>&1 && echo "screenshot: $out/start-failed.png"
  return 0
}

# A run of the program on its display: run.sh started (output in $1), its display and its
# maker-api stand-in known, the main window mapped (or the run ended). Sets `display`, `url`,
# `run_started` and `window_shown` (milliseconds).
start_program() {
  local log=$1
  shift
  run_started=$(now_ms)
  start_run "$log" "$@"
  wait_for 180 grep -q '^Sandpiper: display ' "$log" || { cat "$log"; fail "no display line"; }
  display=$(line_of "$log" 'Sandpiper: display \(:[0-9]*\).*')
  echo "display $display"
  wait_for 180 grep -q '^Sandpiper: maker-api stand-in at ' "$log" || { cat "$log"; fail "no maker-api"; }
  url=$(line_of "$log" 'Sandpiper: maker-api stand-in at \(https:\/\/127\.0\.0\.1:[0-9]*\)\/.*')
  echo "maker-api $url"
  window_or_end() { has_window 'Pebble一键重装系统' || ! kill -0 "$runpid" 2>/dev/null; }
  if ! wait_for 180 window_or_end; then
    cat "$log"
    start_failure_facts
    fail "no main window within 180 s"
  fi
  kill -0 "$runpid" 2>/dev/null || { cat "$log"; start_failure_facts; fail "the program ended without its main window"; }
  window_shown=$(now_ms)
  # The window is up: its log is where the host shows it; this run's lines start after these.
  log_from=0
  wait_for 60 whole_program_log >/dev/null || fail "the program's log cannot be read"
  log_from=$(whole_program_log | wc -l)
}

# The whole screen into $out/$1.pnm (xwdtopnm's raw PPM). xwd reads every window's attributes on
# its way and dies of BadWindow when one of them is destroyed meanwhile (a dialog closing as the
# shot is taken): such a capture is taken again, a few times, before the run fails with xwd's own
# message.
grab_pnm() {
  local pnm="$out/$1.pnm" try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    if xwd -root -display "$display" > "$pnm.xwd" 2> "$pnm.err" && [ -s "$pnm.xwd" ]; then
      xwdtopnm < "$pnm.xwd" > "$pnm" 2>/dev/null
      rm -f "$pnm.xwd" "$pnm.err"
      return 0
    fi
    sleep 0.1
  done
  cat "$pnm.err"
  rm -f "$pnm.xwd" "$pnm.err"
  fail "$1: the screen could not be read (xwd failed $try times)"
}

# $out/$1.pnm kept as $out/$1.png.
pnm_to_png() { pnmtopng < "$out/$1.pnm" > "$out/$1.png" && rm -f "$out/$1.pnm"; }

# The whole screen into $out/$1.png.
grab_screen() { grab_pnm "$1" && pnm_to_png "$1"; }

screenshot() {
  grab_screen "$1"
  echo "screenshot: $out/$1.png"
}

# The colour of one pixel of $out/$1.pnm as "R G B", read at its place in the raw PPM (its header
# "P6", width and height, 255, one line each, as xwdtopnm writes it); through netpbm for any other
# header.
pixel() {
  local pnm="$out/$1.pnm" x=$2 y=$3 magic w h max r g b
  { read -r magic && read -r w h && read -r max; } < "$pnm"
  if [ "$magic" = P6 ] && [ "$max" = 255 ] && [ "$x" -ge 0 ] && [ "$x" -lt "$w" ] && [ "$y" -ge 0 ] && [ "$y" -lt "$h" ]; then
    read -r r g b < <(od -An -tu1 -j $((${#magic} + ${#w} + ${#h} + ${#max} + 4 + (y * w + x) * 3)) -N3 "$pnm")
    echo "$r $g $b"
  else
    pnmcut -left "$x" -top "$y" -width 1 -height 1 < "$pnm" | pnmnoraw | tail -n1 | xargs
  fi
}

# Whether each given pixel (x y "R G B", repeated) of a new screenshot `name` has its colour; the
# screenshot is kept as $out/name.png when it has (else it stays $out/name.pnm, for the next look
# or shot_failed).
screen_shows() {
  local name=$1 i
  shift
  grab_pnm "$name"
  wrong=""
  for ((i = 1; i <= $#; i += 3)); do
    local x=${!i} yi=$((i + 1)) wi=$((i + 2))
    local got
    got=$(pixel "$name" "$x" "${!yi}")
    [ "$got" = "${!wi}" ] || { wrong="($x, ${!yi}) is $got, not ${!wi}"; return 1; }
  done
  pnm_to_png "$name"
}

# Ends the run: the last look of screen_shows that did not show what was waited for is kept as
# $out/$1.png.
shot_failed() {
  [ ! -f "$out/$1.pnm" ] || pnm_to_png "$1"
  fail "$1: $2"
}

# Takes screenshots until each given pixel has its colour (the windows have painted there), at
# most SHOT_SECONDS (20 by default); keeps the last. After its first two seconds it looks every
# half second (a look reads the whole screen).
screenshot_when() {
  local name=$1 began=$SECONDS deadline=$((SECONDS + ${SHOT_SECONDS:-20}))
  shift
  until screen_shows "$name" "$@"; do
    [ $SECONDS -lt $deadline ] || shot_failed "$name" "$wrong"
    look_pause "$began" 0.5
  done
  echo "screenshot: $out/$name.png"
}

# The ids of the viewable top-level windows with exactly this title (xwininfo prints UTF-8 titles
# as they are, where xdotool's name match does not take them), optionally of this size ("WxH").
# The geometry is the first field after the title that reads WxH+X+Y: a window with a class shows
# it in between ("("sandpiper" "Sandpiper")"), one without shows "()".
window_ids() {
  local id
  for id in $(xwininfo -root -tree -display "$display" 2>/dev/null | awk -v t="\"$1\":" -v s="${2:-}" '
                $2 == t {
                  g = ""
                  for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { g = $i; break }
                  if (s == "" || index(g, s "+") == 1) print $1
                }'); do
    if xwininfo -id "$id" -display "$display" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
  done
  return 0
}
window_id() { window_ids "$@" | head -n1; }
has_window() { test -n "$(window_id "$@")"; }
no_window() { test -z "$(window_id "$@")"; }

# Sets X and Y to the window's place on the screen; false (X and Y as they were) when the window
# has gone meanwhile.
window_place() {
  local geometry
  geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
  eval "$geometry"
}

click() { DISPLAY=$display xdotool mousemove "$1" "$2" click 1; }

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

# The program's log of this run as the host shows it while the program runs (C: an NTFS volume
# served by ntfs-3g, or a folder drive): what was written after the main window of this run
# showed (start_program marks the place; earlier runs wrote into the same file).
log_from=0
whole_program_log() {
  local f
  for f in "$root"/volumes/*/files/"Program Files/Sandpiper/logs/VTLog.log" "$root/drives/C/Program Files/Sandpiper/logs/VTLog.log"; do
    [ -f "$f" ] && { cat "$f"; return 0; }
  done
  return 1
}
program_log() { whole_program_log | tail -n "+$((log_from + 1))"; }
log_has() { program_log 2>/dev/null | contains -F -- "$1"; }

# The main window's place (mx, my) once mapped at 1020x670, and the welcome reminder answered
# "好的" by its button (PNGs kept).
answer_welcome() {
  wait_for 120 has_window 'Pebble一键重装系统' || fail "no main window within 120 s"
  # A window of this title that is not 1020x670 for long (a tip of the program's, say) fails the
  # run with what the screen and the log show; one being mapped meanwhile is waited for.
  if ! wait_for 30 has_window 'Pebble一键重装系统' 1020x670; then
    screenshot "${1:-main-window}-not-1020x670"
    start_failure_facts
    fail "the main window is not 1020x670"
  fi
  local main
  main=$(window_id 'Pebble一键重装系统' 1020x670)
  window_place "$main" || fail "the main window went away"
  mx=$X my=$Y
  wait_for 60 has_window '提醒' || fail "no welcome reminder"
  window_place "$(window_id '提醒')" || fail "the welcome reminder went away"
  # The line under the reminder's caption (the border's 1 px margin above it), painted.
  screenshot_when "${1:-main-window}-welcome" $((X + 100)) $((Y + 41)) "229 229 229"
  click $((X + 257)) $((Y + 237))  # "好的"
  wait_for 20 no_window '提醒' || fail "the welcome reminder stayed after 好的"
  # The caption's blue, no longer veiled by the reminder's mask, and the page's white where the
  # reminder was.
  screenshot_when "${1:-main-window}" $((mx + 300)) $((my + 20)) "47 128 237" $((mx + 510)) $((my + 450)) "255 255 255"
}

# Colours the pages show (sampled from the program's skins).
selected_nav="207 224 251"  # a navigation button that is checked
blue="47 128 237"           # the confirm buttons
step_on="45 124 246"        # a step of the USB page's header that has been reached
done_green="103 194 58"     # the finished panel's tick

# The USB page by its navigation button, its make button enabled (the stick and an image chosen).
open_usb_page() {
  click $((mx + 75)) $((my + 237))  # "U盘启动重装"
  SHOT_SECONDS=60 screenshot_when "${1:-usb-page}" $((mx + 10)) $((my + 237)) "$selected_nav" $((mx + 300)) $((my + 347)) "$blue"
}

# The image chooser from the USB page's image box (a press on the image's name), the family and
# the first image of it, confirmed. $1: the family button's place among the buttons (1 the first,
# the catalogue's order).
choose_usb_image() {
  local family=$1
  click $((mx + 470)) $((my + 287))  # the image's name in "选择系统"
  wait_for 20 has_window 'Pebble一键重装系统' 870x600 || fail "the image chooser did not open"
  window_place "$(window_id 'Pebble一键重装系统' 870x600)" || fail "the image chooser went away"
  # Loaded: its confirm button shows.
  SHOT_SECONDS=60 screenshot_when usb-chooser $((X + 745)) $((Y + 539)) "$blue"
  click $((X + 313 + (family - 1) * 100)) $((Y + 91))
  screenshot_when usb-chooser-family $((X + 280 + (family - 1) * 100)) $((Y + 80)) "232 241 253"
  click $((X + 225)) $((Y + 210))  # the first tile
  click $((X + 781)) $((Y + 539))  # "确定"
  wait_for 20 no_window 'Pebble一键重装系统' 870x600 || fail "the image chooser stayed"
}

# "制作U盘启动盘" and its confirmation: the question box shown (PNG kept), then `$1` (a command run
# while the box is up, may be empty), then "确定"; the format dialog runs; its result box is
# answered "确定" after `$2` (likewise). Fails unless the box that follows is the format's success
# box.
usb_make_and_format() {
  local while_asked=$1 while_told=${2:-}
  click $((mx + 390)) $((my + 357))  # "制作U盘启动盘"
  wait_for 20 has_window '提示' || fail "no confirmation after 制作U盘启动盘"
  window_place "$(window_id '提示')" || fail "the question box went away"
  screenshot_when usb-confirm $((X + 560)) $((Y + 417)) "$blue"
  [ -z "$while_asked" ] || $while_asked
  click $((X + 589)) $((Y + 417))  # "确定"
  # The format dialog (kept once its bar has painted: it may be gone between two looks), then its
  # result box, whose one button sits higher than the question's.
  local deadline=$((SECONDS + 300)) seen=0 box="" format
  while [ $SECONDS -lt $deadline ]; do
    format=$(window_id '格式化U盘')
    if [ $seen = 0 ] && [ -n "$format" ] && window_place "$format"; then
      screen_shows usb-format $((X + 375)) $((Y + 335)) "53 53 53" && seen=1
    fi
    box=$(window_id '提示')
    if [ -n "$box" ] && window_place "$box"; then
      screen_shows usb-format-result $((X + 560)) $((Y + 398)) "$blue" && break
    fi
    box=""
    sleep 0.1
  done
  rm -f "$out/usb-format.pnm" "$out/usb-format-result.pnm"
  [ -n "$box" ] || fail "no result box after the format"
  [ $seen = 1 ] || rm -f "$out/usb-format.png"
  wait_for 20 log_has "===END=== 格式化弹窗结束" || fail "the format dialog did not run"
  [ -z "$while_told" ] || $while_told
  click $((X + 589)) $((Y + 398))  # "确定"
  wait_for 20 no_window '提示' || fail "the format's result box stayed"
}

# Keeps the screen's last look "$1-now" (a PNM) as "$1-<n>.png" when its region (left top width
# height) differs from the one kept last, $6 of them at most: a page that moves leaves its steps
# behind as PNGs.
kept=0
kept_region=""
keep_when_moved() {
  local region
  region=$(pnmcut -left "$2" -top "$3" -width "$4" -height "$5" < "$out/$1-now.pnm" | md5sum)
  if [ "$region" != "$kept_region" ] && [ $kept -lt "$6" ]; then
    kept=$((kept + 1))
    pnmtopng < "$out/$1-now.pnm" > "$out/$1-$kept.png"
    kept_region=$region
  fi
}

# The download page: shown (PNG), kept again each time its bars change, until the make page or the
# download's error page.
usb_download_pages() {
  SHOT_SECONDS=60 screenshot_when usb-download $((mx + 540)) $((my + 60)) "$step_on"
  local deadline=$((SECONDS + 300))
  kept=0 kept_region=""
  while [ $SECONDS -lt $deadline ]; do
    screen_shows usb-download-now $((mx + 875)) $((my + 60)) "$step_on" && break
    log_has "U盘重装错误页: 显示面板" && break
    # The bars and their figures (not the spinner beside them).
    keep_when_moved usb-download $((mx + 190)) $((my + 240)) 610 110 8
    sleep 0.2
  done
  rm -f "$out/usb-download-now.png" "$out/usb-download-now.pnm"
  [ $SECONDS -lt $deadline ] || fail "the download did not end within 300 s"
}

# The make page from its start to its last panel: its installing panel (PNGs kept as it moves)
# until the page shows another panel (the log names it). Sets `made_panel` to its name.
usb_make_page() {
  SHOT_SECONDS=60 screenshot_when usb-make $((mx + 875)) $((my + 60)) "$step_on"
  local deadline=$((SECONDS + 600)) panel=""
  kept=0 kept_region=""
  while [ $SECONDS -lt $deadline ]; do
    panel=$(program_log | sed -n 's/.*U盘制作页: 显示面板 \(wnd_[a-z_]*\).*/\1/p' | tail -n1)
    [ -n "$panel" ] && [ "$panel" != wnd_udisk_install ] && break
    grab_pnm usb-make-now
    # The status line with its percent (not the spinner above it).
    keep_when_moved usb-make $((mx + 190)) $((my + 295)) 660 30 12
    sleep 0.2
  done
  rm -f "$out/usb-make-now.pnm"
  [ -n "$panel" ] && [ "$panel" != wnd_udisk_install ] || fail "the make did not end within 600 s"
  made_panel=$panel
}

# A whole USB make on the shown main window: the USB page, the image chosen ($1: the family's
# place in the chooser, empty: the page's own choice), make, format, download, make; the finished
# panel.
usb_make_whole() {
  step "USB-disk renew: the demo stick made"
  open_usb_page
  [ -z "${1:-}" ] || choose_usb_image "$1"
  screenshot_when usb-chosen $((mx + 300)) $((my + 347)) "$blue"
  usb_make_and_format ""
  usb_download_pages
  usb_make_page
  [ "$made_panel" = wnd_udisk_finish ] || { program_log | tail -n 40; fail "the make ended on $made_panel"; }
  screenshot_when usb-finished $((mx + 550)) $((my + 165)) "$done_green"
  echo "USB make: the finished panel ($out/usb-finished.png)"
}

# The stick as outside tools read it once the run has let its volumes go: the two partitions
# (sfdisk), both clean (fsck.fat), the PE partition with the loaders and the PE image holding the
# identifier and the PE-side program (mtools, wimlib-imagex), the data partition with the image
# whose MD5 is $1.
check_made_stick() {
  local digest=$1 stick="$root/disks/stick.img"
  step "the made stick, read by sfdisk, fsck.fat, mtools and wimlib-imagex"
  sfdisk -d "$stick" > "$out/stick.sfdisk" || fail "sfdisk cannot read the stick"
  local -a starts sizes
  mapfile -t starts < <(sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1/p' "$out/stick.sfdisk")
  mapfile -t sizes < <(sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\2/p' "$out/stick.sfdisk")
  [ ${#starts[@]} = 2 ] || { cat "$out/stick.sfdisk"; fail "the stick has ${#starts[@]} partitions, not 2"; }
  grep -q 'type=ef' "$out/stick.sfdisk" && grep -q 'type=c, bootable' "$out/stick.sfdisk" ||
    { cat "$out/stick.sfdisk"; fail "not an EFI partition and an active FAT32 data partition"; }
  local i part status
  for i in 0 1; do
    # fsck.fat reads the partition through a read-only loop device over its range; where none can
    # be made, from a copy of its bytes (which reads the whole sparse partition).
    part=$(losetup -f --show -r -o $((starts[i] * 512)) --sizelimit $((sizes[i] * 512)) "$stick" 2>/dev/null) || {
      part="$out/stick-part.img"
      dd if="$stick" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$((starts[i] * 512)) count=$((sizes[i] * 512)) \
        conv=sparse status=none
    }
    status=0
    fsck.fat -n "$part" > "$out/stick-fsck$i.log" 2>&1 || status=$?
    if [ -b "$part" ]; then losetup -d "$part"; else rm -f "$part"; fi
    # fsck.fat cannot read the data partition's double-byte label ("Veltrim重装" in code page 936)
    # and says so; nothing else may be wrong.
    if [ $status != 0 ]; then
      local other
      other=$(grep -v -E '^fsck\.fat |stored in root directory is not valid|Auto-removing label|Leaving filesystem unchanged|files, .* clusters|^$' \
                "$out/stick-fsck$i.log" || true)
      [ -z "$other" ] || { cat "$out/stick-fsck$i.log"; fail "fsck.fat finds partition $i damaged"; }
    fi
  done
  local pe="$stick@@$((starts[0] * 512))" data="$stick@@$((starts[1] * 512))"
  export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
  mdir -/ -b -a -i "$pe" ::/ > "$out/stick-pe.txt" || fail "mtools cannot read the PE partition"
  mdir -/ -b -a -i "$data" ::/ > "$out/stick-data.txt" || fail "mtools cannot read the data partition"
  for f in ::/BOOTMGR ::/pe/winpe.wim; do
    grep -qx "$f" "$out/stick-pe.txt" || { cat "$out/stick-pe.txt"; fail "the PE partition has no $f"; }
  done
  if [ -f "$build/tests/bootrecord/qemu/efi_marker.efi" ]; then
    grep -qx ::/EFI/BOOT/BOOTX64.EFI "$out/stick-pe.txt" || fail "the PE partition has no EFI loader"
  fi
  mcopy -n -i "$pe" ::/pe/winpe.wim "$out/winpe.wim" || fail "winpe.wim cannot be copied out"
  wimlib-imagex verify "$out/winpe.wim" > "$out/winpe-verify.log" 2>&1 || { cat "$out/winpe-verify.log"; fail "wimlib-imagex: winpe.wim does not verify"; }
  wimlib-imagex dir "$out/winpe.wim" 1 > "$out/winpe.txt" || fail "wimlib-imagex cannot list winpe.wim"
  for f in "/Program Files/VAZA/identifier" "/Program Files/VAZA/KitewingAppPE.exe" /Windows/System32/pecmd.ini; do
    grep -qxF "$f" "$out/winpe.txt" || { cat "$out/winpe.txt"; fail "the PE image has no $f"; }
  done
  rm -f "$out/winpe.wim"
  grep -qxF '::/$$Sandpiper$$/main/vtmbr.dat' "$out/stick-data.txt" || fail "the data partition has no program copy"
  local image
  image=$(grep -m1 -F "::/\$\$Sandpiper\$\$/image/$digest." "$out/stick-data.txt") ||
    { cat "$out/stick-data.txt"; fail "the data partition has no image named $digest"; }
  [ "$(mtype -i "$data" "$image" | md5sum | cut -d' ' -f1)" = "$digest" ] || fail "the stick's image is not the chosen one"
  echo "stick: 2 partitions, clean; PE loaders and image; $image with its MD5"
}

# scripts/boot-demo-stick.sh on the made stick: SeaBIOS reaches the BIOS loader (BOOT-OK), OVMF the
# EFI program (EFI-BOOT-OK) where OVMF is installed and the program was built.
boot_made_stick() {
  step "bash scripts/boot-demo-stick.sh on the made stick"
  local status=0
  SANDPIPER_MACHINE=$root BOOT_SECONDS=120 bash "$repo/scripts/boot-demo-stick.sh" > "$out/boot.log" 2>&1 || status=$?
  cat "$out/boot.log"
  [ $status = 0 ] || fail "boot-demo-stick.sh ended with $status"
  # SeaBIOS's serial console draws the screen: whether its "Booting from Hard Disk..." line ends
  # before the loader's text depends on when it redraws (on a busy machine the two shared a line).
  # The script's own "== ... ==" lines name the marker too: only the firmware's lines count.
  local printed
  printed=$(grep -v "^== " "$out/boot.log" || true)
  grep -q "BOOT-OK DL=80" <<<"$printed" || fail "the BIOS loader's text was not printed"
  grep -q "== SeaBIOS: reached the loader (BOOT-OK) ==" "$out/boot.log" || fail "SeaBIOS did not reach the loader"
  if [ -f /usr/share/OVMF/OVMF_CODE.fd ] && [ -f "$build/tests/bootrecord/qemu/efi_marker.efi" ]; then
    grep -q "EFI-BOOT-OK" <<<"$printed" || fail "the EFI program's text was not printed"
    grep -q "== OVMF: reached the loader (EFI-BOOT-OK) ==" "$out/boot.log" || fail "OVMF did not reach the EFI program"
  fi
}

# The catalogue's digest of an image by its mirror_val.
image_digest() {
  python3 -c 'import json,sys
d = json.load(open(sys.argv[1]))
print(next(i["mirror_md5"] for s in d["result"] for i in s["data"] if i["mirror_val"] == sys.argv[2]))' \
    "$root/demo/maker/api/getMirrorList.json" "$1"
}

no_leftovers() {
  [ -z "$(findmnt -rn -o TARGET | grep -F "$root/")" ] || fail "a mount below the demo machine outlived run.sh"
  ! pgrep -f "$root/demo/maker/server.pem" >/dev/null || fail "the maker-api stand-in outlived run.sh"
  ! pgrep -f "$root/disks/" >/dev/null || fail "a volume server of the demo machine outlived run.sh"
  # Nothing of run.sh's session (its Xvfb, the stand-in, the program): the display's number alone
  # proves nothing, as another run (a test beside this one) may have been given it since.
  [ -z "${run_session:-}" ] || ! pgrep -s "$run_session" >/dev/null ||
    fail "a process of run.sh's session outlived it: $(pgrep -a -s "$run_session" | head -n3)"
}

# The main window's close box; the run may end (and its Xvfb with it) before xdotool has let go of
# the display, so only the run's end tells whether the click worked.
close_main_window() {
  DISPLAY=$display xdotool mousemove $((mx + 1000)) $((my + 20)) click 1 2>/dev/null || true
}
