#!/usr/bin/env bash
# Runs a Windows program of the tests under wine64, in the Wine prefix that
# the CTest fixture made in a temporary directory; gives it drive letters of
# its own (AREAROLL_TEST_DRIVES), mapped through the prefix's dosdevices to
# empty directories, removed afterwards.
#
#   wine-run.sh PROGRAM.exe ARGS...   run it (CMAKE_CROSSCOMPILING_EMULATOR)
#   wine-run.sh --make-prefix         the fixture's set-up
#   wine-run.sh --remove-prefix       the fixture's clean-up
#
# The prefix's path is kept in $AREAROLL_WINE_STATE. Exit code 77 (CTest's
# skip) where wine64 is not installed (AREAROLL_WINE64 names another).
set -uo pipefail

# AREAROLL_WINE64 names another wine64 (or, set to nothing, none at all).
if [ -n "${AREAROLL_WINE64+set}" ]; then
  wine=$AREAROLL_WINE64
  [ -x "$wine" ] || wine=""
else
  wine=$(command -v wine64 || true)
  [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
fi
if [ -z "$wine" ]; then
  echo "wine64 is not installed; skipping (tools/setup.sh installs it)"
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset DISPLAY
state=${AREAROLL_WINE_STATE:-}

make_prefix() {
  local prefix
  prefix=$(mktemp -d /tmp/arearoll-wine-XXXXXX) || return 1
  WINEPREFIX=$prefix "$wine" wineboot -i >/dev/null 2>&1 </dev/null
  [ -d "$prefix/dosdevices" ] || { echo "wine64 did not make its prefix"; rm -rf "$prefix"; return 1; }
  echo "$prefix"
}

remove_prefix() {
  WINEPREFIX=$1 "$wineserver" -k 2>/dev/null
  rm -rf "$1"
}

case "${1:-}" in
  --make-prefix)
    prefix=$(make_prefix) || { echo "$prefix"; exit 1; }
    echo "$prefix" >"$state"
    exit 0 ;;
  --remove-prefix)
    [ -f "$state" ] && remove_prefix "$(cat "$state")"
    rm -f "$state"
    exit 0 ;;
esac

own_prefix=""
if [ -n "$state" ] && [ -f "$state" ]; then
  export WINEPREFIX=$(cat "$state")
else
  # Run on its own, outside CTest: a prefix for this run alone.
  own_prefix=$(make_prefix) || exit 1
  export WINEPREFIX=$own_prefix
fi

# Two drive letters, taken by making their links: a link that exists already
# belongs to another test running at the same time.
letters=""
links=()
dirs=()
cleanup() {
  for l in "${links[@]}"; do rm -f "$l"; done
  for d in "${dirs[@]}"; do rm -rf "$d"; done
  [ -n "$own_prefix" ] && remove_prefix "$own_prefix"
}
trap cleanup EXIT
for l in d e f g h i j k l m n o p q r s t u v w x y; do
  [ ${#letters} -ge 2 ] && break
  dir=$(mktemp -d /tmp/arearoll-drive-XXXXXX)
  if ln -sn "$dir" "$WINEPREFIX/dosdevices/$l:" 2>/dev/null; then
    letters+=${l^^}
    links+=("$WINEPREFIX/dosdevices/$l:")
    dirs+=("$dir")
  else
    rmdir "$dir"
  fi
done
export AREAROLL_TEST_DRIVES=$letters

"$wine" "$@"
exit $?
