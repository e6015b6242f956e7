#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Safe to run again.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache lld pkg-config git
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libminizip-dev libsqlite3-dev
  libboost-filesystem-dev libboost-regex-dev
  libjsoncpp-dev nlohmann-json3-dev rapidjson-dev libspdlog-dev libfmt-dev
  libpugixml-dev libpng-dev libjpeg-dev libgif-dev
  libcairo2-dev libpango1.0-dev libfontconfig-dev
  libxcb1-dev libxcb-xtest0-dev xvfb x11-apps x11-utils netpbm openbox gdb
  p7zip-full wimtools dosfstools mtools fdisk gdisk ntfs-3g exfatprogs e2fsprogs file nasm
  libfuse3-dev fuse3
  qemu-system-x86 seabios ovmf gnu-efi
  curl openssl coreutils sqlite3 python3 zip liblnk-utils libxml2-utils xdotool
  duktape-dev python3-fontforge python3-fonttools
)
# Packages whose exact version matters: the toolkit's golden text images are drawn with this
# CJK font (tests/toolkit/golden/font.md5 holds the file's digest).
PINNED=(
  fonts-wqy-zenhei=0.9.45-8
)
# One dpkg-query for every package (one per package took seconds on each run).
declare -A state=()
while IFS=$'\t' read -r name status version; do
  state[${name%%:*}]="$status $version"
done < <(dpkg-query -W -f='${binary:Package}\t${Status}\t${Version}\n' "${PKGS[@]}" "${PINNED[@]%%=*}" 2>/dev/null || true)
missing=()
for p in "${PKGS[@]}"; do
  [[ "${state[$p]:-}" == "install ok installed "* ]] || missing+=("$p")
done
for pv in "${PINNED[@]}"; do
  name=${pv%%=*} want=${pv#*=}
  [ "${state[$name]:-}" = "install ok installed $want" ] || missing+=("$pv")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
