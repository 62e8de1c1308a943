#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet when all is there.
set -euo pipefail
pkgs=(cmake g++ make ninja-build ccache googletest libgtest-dev libgmock-dev libbenchmark-dev libfec-dev
      dosfstools mtools exfatprogs fdisk sleuthkit ntfs-3g ntfs-3g-dev genisoimage clang libclang-rt-14-dev lld
      qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation fonts-wqy-microhei python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
