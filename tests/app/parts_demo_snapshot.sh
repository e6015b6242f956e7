#!/bin/sh
# The program's /uidemo=parts draws its demo main window and the tip dialog over it; the two
# pictures must be PNGs that netpbm reads, of the window's and the dialog's sizes.
set -eu
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/machine/drives/C"
printf '[codepage]\nansi=936\noem=936\n\n[drives]\nC=drives/C\n' > "$work/machine/machine.ini"
SANDPIPER_MACHINE="$work/machine" "$program" /uidemo=parts "/snapshot=$work/parts.png"
main=$(pngtopnm "$work/parts.png" | pnmfile)
tip=$(pngtopnm "$work/parts-tip.png" | pnmfile)
echo "main: $main"
echo "tip: $tip"
case "$main" in *"720 by 460"*) ;; *) echo "the main window is not 720 x 460"; exit 1 ;; esac
case "$tip" in *" by 243"*) ;; *) echo "the tip dialog is not 243 high"; exit 1 ;; esac
# An unknown page is refused.
if SANDPIPER_MACHINE="$work/machine" "$program" /uidemo=nothing "/snapshot=$work/x.png" 2>/dev/null; then
  echo "an unknown demo page was accepted"; exit 1
fi
echo ok
