#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing arearoll.
set -euo pipefail
# dpkg-dev, man-db and mandoc: the Debian package and the check of its manual
# page (tools/check-package.sh).
# clang-14 and its runtime libraries: the fuzz target of the run record
# (libFuzzer).
packages=(cmake g++ make libgtest-dev libgmock-dev g++-multilib dosbox python3 strace dpkg-dev man-db mandoc
          clang-14 libclang-rt-14-dev)
# arearoll.exe: mingw-w64, GoogleTest's sources to build for it, and wine64
# to run its tests. Without their recommends, which are mostly Wine's
# desktop (fonts, sound, printing, graphics).
windows_packages=(g++-mingw-w64-x86-64-posix googletest wine64)

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t host_missing < <(missing "${packages[@]}")
mapfile -t windows_missing < <(missing "${windows_packages[@]}")
if [ ${#host_missing[@]} -gt 0 ] || [ ${#windows_missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  if [ ${#host_missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${host_missing[@]}"
  fi
  if [ ${#windows_missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${windows_missing[@]}"
  fi
fi
