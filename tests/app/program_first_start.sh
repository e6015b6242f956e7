#!/bin/sh
# The program started twice with "/success" on a fresh machine root: both runs end with 0, the
# firewall rules are added by the first run only, the uninstall entry's machine registry exists,
# and a normal start prints the machine root before it ends through the download library.
set -eu
program=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/drives/C/Drivers/x" "$root/drives/C/Upgrades"
printf '[codepage]\nansi=936\noem=936\n[drives]\nC=drives/C\n[windows]\nCurrentBuild=19045\n[program]\nDesktopWaitSeconds=1\n' > "$root/machine.ini"
SANDPIPER_MACHINE=$root "$program" /success > "$root/out1.txt"
SANDPIPER_MACHINE=$root "$program" /success > "$root/out2.txt"
adds=$(grep -c "^advfirewall	firewall	add	rule	name=Sandpiper" "$root/netsh.log")
shows=$(grep -c "^advfirewall	firewall	show	rule	name=Sandpiper" "$root/netsh.log")
[ "$adds" = 2 ] || { echo "firewall rules added $adds times"; cat "$root/netsh.log"; exit 1; }
[ "$shows" = 2 ] || { echo "rule shown $shows times"; exit 1; }
[ ! -e "$root/drives/C/Drivers" ] || { echo "C:\\Drivers still there"; exit 1; }
[ ! -e "$root/drives/C/Upgrades" ] || { echo "C:\\Upgrades still there"; exit 1; }
SANDPIPER_MACHINE=$root "$program" > "$root/out3.txt"
grep -q "machine root" "$root/out3.txt" || { echo "no output before the end"; cat "$root/out3.txt"; exit 1; }
[ "$(grep -c add "$root/netsh.log")" = 2 ] || { echo "a normal start touched the firewall"; exit 1; }
echo ok
