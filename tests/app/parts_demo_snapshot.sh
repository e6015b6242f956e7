#!/bin/sh
# The program's /uidemo=parts draws its demo main window and the tip dialog over it, at 96 and at
# 144 DPI: PNGs that netpbm reads, of the window's and the dialog's sizes at 100 and 150 %, equal
# to the golden pictures (tests/app/golden, compared by the test support's golden_compare).
set -eu
program=$1
compare=$2
golden=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/machine/drives/C"
status=0
for case in "96 100 720 460 243" "144 150 1080 690 366"; do
  set -- $case
  dpi=$1 scale=$2 width=$3 height=$4 tipHeight=$5
  printf '[codepage]\nansi=936\noem=936\n\n[drives]\nC=drives/C\n\n[display]\nDpiX=%s\nDpiY=%s\n' "$dpi" "$dpi" \
    > "$work/machine/machine.ini"
  SANDPIPER_MACHINE="$work/machine" "$program" /uidemo=parts "/snapshot=$work/parts$scale.png"
  main=$(pngtopnm "$work/parts$scale.png" | pnmfile)
  tip=$(pngtopnm "$work/parts$scale-tip.png" | pnmfile)
  echo "$dpi dpi main: $main"
  echo "$dpi dpi tip: $tip"
  case "$main" in *"$width by $height"*) ;; *) echo "the main window is not $width x $height at $dpi dpi"; status=1 ;; esac
  case "$tip" in *" by $tipHeight"*) ;; *) echo "the tip dialog is not $tipHeight high at $dpi dpi"; status=1 ;; esac
  "$compare" "$work/parts$scale.png" "$golden/parts_demo_$scale.png" || status=1
  "$compare" "$work/parts$scale-tip.png" "$golden/parts_tip_$scale.png" || status=1
done
# An unknown page is refused.
if SANDPIPER_MACHINE="$work/machine" "$program" /uidemo=nothing "/snapshot=$work/x.png" 2>/dev/null; then
  echo "an unknown demo page was accepted"; exit 1
fi
[ "$status" = 0 ] && echo ok
exit "$status"
