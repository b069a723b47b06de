#!/usr/bin/env bash
# Builds arearoll alone (no tests, no DOS or Windows build) in build-example/
# and runs it on a copy of the example drive in examples/, adding the areas
# of its NEW.LST with echo tags, then shows what changed. Installs only what
# building the program needs (tools/setup.sh example).
set -euo pipefail
cd "$(dirname "$0")"
step() { printf '\n== %s\n' "$*"; }

step "1/3 Checking for cmake, g++ and make"
tools/setup.sh example
step "2/3 Building the program (build-example/arearoll)"
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DAREAROLL_TESTS=OFF -DAREAROLL_DOS=OFF \
  -DAREAROLL_BENCH=OFF >/dev/null
cmake --build build-example --target arearoll --parallel "$(nproc 2>/dev/null || echo 2)"

step "3/3 Running it on a copy of examples/drive-c"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/drive-c "$work/C"
sys="$work/C/BBS/GLOBAL/SYSTEM"
before() { stat -c '%s' "$sys/MSGBASES.DAT" "$sys/ECHOS.DAT" "$sys/USERMSGS" | paste -sd' '; }
sizes=$(before)
echo "C:\\NEW.LST holds:"
sed 's/\r$//; s/^/  /' "$work/C/NEW.LST"
echo "Running: cd $work/C && AREAROLL_DRIVE_C=$work/C arearoll 'C:\\NEW.LST' /TAGS"
set +e
(cd "$work/C" && AREAROLL_DRIVE_C="$work/C" "$OLDPWD/build-example/arearoll" 'C:\NEW.LST' /TAGS)
code=$?
set -e
printf '\e[0m'
echo "Exit code: $code"
read -r a e u <<<"$sizes"
read -r a2 e2 u2 <<<"$(before)"
echo "MSGBASES.DAT: $a -> $a2 bytes ($(( a / 108 )) -> $(( a2 / 108 )) areas)"
echo "ECHOS.DAT:    $e -> $e2 bytes ($(( e / 32 )) -> $(( e2 / 32 )) echo tags)"
echo "USERMSGS:     $u -> $u2 bytes (7 users, $(( u / 7 )) -> $(( u2 / 7 )) bytes each)"
echo "New index files: $(comm -13 <(ls examples/drive-c/BBS/GLOBAL/INDEXES) <(ls "$work/C/BBS/GLOBAL/INDEXES") | paste -sd' ')"
echo "The new area records:"
tail -c $(( a2 - a )) "$sys/MSGBASES.DAT" | od -A d -t x1z -w18 | sed 's/^/  /' | head -20
exit "$code"
