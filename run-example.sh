#!/usr/bin/env bash
# Builds arearoll and runs it on a copy of the example drive in examples/,
# adding the areas of its NEW.LST with echo tags, then shows what changed.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/drive-c "$work/C"
sys="$work/C/BBS/GLOBAL/SYSTEM"
before() { stat -c '%s' "$sys/MSGBASES.DAT" "$sys/ECHOS.DAT" "$sys/USERMSGS" | paste -sd' '; }
sizes=$(before)
echo "C:\\NEW.LST holds:"
sed 's/\r$//; s/^/  /' "$work/C/NEW.LST"
echo "Running: arearoll C:\\NEW.LST /TAGS (C: is a copy of examples/drive-c)"
set +e
(cd "$work/C" && AREAROLL_DRIVE_C="$work/C" "$OLDPWD/build/arearoll" 'C:\NEW.LST' /TAGS)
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
