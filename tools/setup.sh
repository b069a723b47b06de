#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, for one of two purposes:
#   tools/setup.sh example   building the program alone (run-example.sh)
#   tools/setup.sh test      building and testing everything (run-tests.sh;
#                            the default)
# As root it calls apt-get itself, otherwise through sudo; with neither, it
# names the packages to install and stops.
set -euo pipefail
mode=${1:-test}

# The program alone: a C++20 compiler and CMake.
example_packages=(cmake g++ make)
# The tests: GoogleTest, the DOS build (g++-multilib) and DOSBox, strace for
# the benches' counts; dpkg-dev, man-db, mandoc and lintian for the Debian
# package and the check of its manual page, systemd for systemd-analyze's
# check of the nightly units (tools/check-package.sh); clang-14
# and its runtime libraries for the fuzz target of the run record (libFuzzer);
# fusefat (with FUSE's fusermount) and dosfstools (mkfs.fat) for the runs on
# a FAT16 image.
test_packages=("${example_packages[@]}" libgtest-dev libgmock-dev g++-multilib dosbox python3 strace
               dpkg-dev man-db mandoc lintian systemd clang-14 libclang-rt-14-dev fusefat dosfstools)
# arearoll.exe: mingw-w64, GoogleTest's sources to build for it, and wine64
# to run its tests. Without their recommends, which are mostly Wine's
# desktop (fonts, sound, printing, graphics).
windows_packages=(g++-mingw-w64-x86-64-posix googletest wine64)

case "$mode" in
  example) packages=("${example_packages[@]}"); windows_packages=() ;;
  test) packages=("${test_packages[@]}") ;;
  *) echo "usage: tools/setup.sh [example|test]" >&2; exit 2 ;;
esac

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t host_missing < <(missing "${packages[@]}")
mapfile -t windows_missing < <(missing "${windows_packages[@]}")
[ ${#host_missing[@]} -gt 0 ] || [ ${#windows_missing[@]} -gt 0 ] || exit 0

all_missing=("${host_missing[@]}" "${windows_missing[@]}")
if ! command -v apt-get >/dev/null; then
  echo "tools/setup.sh: no apt-get here; install these (Debian's names) by hand: ${all_missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "tools/setup.sh: these packages are missing: ${all_missing[*]}" >&2
  echo "Installing them needs root, and there is no sudo here. As root, run:" >&2
  echo "  apt-get update && apt-get install ${all_missing[*]}" >&2
  exit 1
fi
echo "Installing ${all_missing[*]}..."
"${as_root[@]}" apt-get update -qq
if [ ${#host_missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${host_missing[@]}"
fi
if [ ${#windows_missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${windows_missing[@]}"
fi
