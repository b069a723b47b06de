#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing arearoll.
set -euo pipefail
# dpkg-dev, man-db and mandoc: the Debian package and the check of its manual
# page (tools/check-package.sh).
packages=(cmake g++ make libgtest-dev libgmock-dev g++-multilib dosbox python3 strace dpkg-dev man-db mandoc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
