#!/usr/bin/env bash
# Builds arearoll and runs every test: the host build, the same tests under
# AddressSanitizer and UBSan, and the DOS program inside DOSBox; then runs the
# fuzz target of the run record; then makes the Debian package and checks it;
# then builds arearoll.exe, runs its tests under Wine against the host build,
# and makes and checks its zip.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
for preset in default sanitize; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The fuzz target of the run record: a fixed number of inputs, grown from
# the records in its corpus, always in the same order; what it finds is kept
# in a directory of its own.
cmake --preset fuzz
cmake --build --preset fuzz
fuzz_dir=$(mktemp -d)
build-fuzz/tests/fuzz/record_fuzz -runs=20000 -seed=1 -artifact_prefix="$fuzz_dir/" "$fuzz_dir" \
  "$PWD/tests/fuzz/corpus" || { echo "the fuzz target failed; its input is in $fuzz_dir"; exit 1; }
rm -rf "$fuzz_dir"
tools/check-package.sh
# The Windows tests need the host build above for their comparison; CTest
# skips them where wine64 is missing.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows
  cpack --preset windows
  python3 tools/check-zip.py build-win/package
else
  echo "mingw-w64 (g++-mingw-w64-x86-64-posix) is missing: arearoll.exe is not built or tested"
fi
