#!/usr/bin/env bash
# Builds arearoll and runs every test: the host build, the same tests under
# AddressSanitizer and UBSan, and the DOS program inside DOSBox; then makes
# the Debian package and checks it.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
for preset in default sanitize; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
tools/check-package.sh
