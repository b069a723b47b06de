#!/usr/bin/env bash
# Makes the Debian package of the default preset's build and checks it: its
# control fields and files, the manual page, lintian, and an install, a run on a copy
# of the example drive and a removal in a scratch root. The scratch root has
# a dpkg database of its own, so that the machine's packages, its dpkg lock
# and its /usr stay as they were, and nothing relies on /usr/share/man, which
# slim images leave out.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-package: $*" >&2
  exit 1
}

cpack_log=$(cpack --preset default 2>&1) || fail "cpack failed: $cpack_log"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=build/package/arearoll_${version}-1_${arch}.deb
[ -f "$deb" ] || fail "cpack made no $deb"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = arearoll ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version-1" ] || fail "Version is '$(field Version)', not $version-1"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
# A name and an address, from AREAROLL_MAINTAINER in CMakeLists.txt.
maintainer=$(sed -n 's/^set(AREAROLL_MAINTAINER "\(.*\)")$/\1/p' CMakeLists.txt)
[ -n "$maintainer" ] || fail "CMakeLists.txt sets no AREAROLL_MAINTAINER"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is '$(field Maintainer)', not '$maintainer'"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long Description"
depends=$(field Depends)
# libstdc++ and libgcc are linked into the program (CMakeLists.txt): the C
# library is all it needs.
[[ $depends == *libc6* ]] || fail "Depends is '$depends'"
# Every dependency is one that this machine, where the program runs, meets.
IFS=',' read -ra wanted <<<"$depends"
for dep in "${wanted[@]}"; do
  read -r name op want <<<"${dep//[()]/}"
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null | head -1) || fail "$name is not installed"
  [ -n "$have" ] || fail "$name is not installed"
  if [ -n "${op:-}" ]; then
    dpkg --compare-versions "$have" "$op" "$want" || fail "$name $have does not meet $op $want"
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files, as the package holds them.
dpkg-deb -x "$deb" "$work/files"
for f in usr/bin/arearoll usr/share/man/man1/arearoll.1.gz usr/share/man/man5/arearoll.5.gz \
         usr/share/arearoll/AREAROLL.COM \
         usr/share/doc/arearoll/README.md usr/share/doc/arearoll/copyright \
         usr/share/doc/arearoll/changelog.Debian.gz usr/share/doc/arearoll/examples/drive-c/NEW.LST \
         usr/share/doc/arearoll/examples/drive-c/BBS/GLOBAL/SYSTEM/USERMSGS \
         usr/share/doc/arearoll/examples/arearoll.cron; do
  [ -f "$work/files/$f" ] || fail "the package lacks /$f"
done
if readelf -S "$work/files/usr/bin/arearoll" | grep -q -e '\.symtab' -e '\.debug_'; then
  fail "/usr/bin/arearoll is not stripped"
fi
cmp -s "$work/files/usr/share/arearoll/AREAROLL.COM" build/dos/AREAROLL.COM ||
  fail "the packaged AREAROLL.COM is not the built one"

# The manual page: it renders, with the sections of man-pages(7), and neither
# man nor mandoc has anything to say about it.
page="$work/files/usr/share/man/man1/arearoll.1.gz"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null) || fail "man -l cannot show the page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES NOTES; do
  grep -q "^$section\$" <<<"$text" || fail "the manual page lacks $section"
done
formats="$work/files/usr/share/man/man5/arearoll.5.gz"
formats_text=$(MANWIDTH=80 man -l "$formats" 2>/dev/null) || fail "man -l cannot show the page of the files"
for section in NAME DESCRIPTION MSGBASES.DAT ECHOS.DAT USERMSGS "INDEX FILES" AREAROLL.RUN "SEE ALSO"; do
  grep -q "^$section\$" <<<"$formats_text" || fail "arearoll(5) lacks $section"
done
for p in "$page" "$formats"; do
  warnings=$(man --warnings -l "$p" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "man --warnings on $p: $warnings"
  lint=$(mandoc -T lint -W style "$p" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc -T lint: $lint"
done

# The licence, in the machine-readable form that Debian reads.
copyright="$work/files/usr/share/doc/arearoll/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no MIT (Expat) licence"

# lintian, with every error and warning a failure. The overrides that the
# package carries (cmake/package.cmake) each say why they apply.
command -v lintian >/dev/null || fail "lintian is missing (tools/setup.sh test installs it)"
lintian_status=0
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out" || true)
[ "$lintian_status" -eq 0 ] && [ -z "$lintian_out" ] || fail "lintian (exit status $lintian_status): $lintian_out"

# Installed, run and removed in the scratch root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The libraries are the machine's, checked above, not the scratch root's.
dpkg=(dpkg --root="$root" --log="$work/dpkg.log" --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg+=(--force-not-root)
"${dpkg[@]}" -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; }
[ -x "$root/usr/bin/arearoll" ] || fail "dpkg -i put no /usr/bin/arearoll in place"

[ "$("$root/usr/bin/arearoll" --version | head -1)" = "arearoll $version" ] ||
  fail "the installed arearoll --version is not 'arearoll $version'"

drive="$work/drive"
cp -r "$work/files/usr/share/doc/arearoll/examples/drive-c" "$drive"
sys="$drive/BBS/GLOBAL/SYSTEM"
size() { stat -c %s "$1"; }
sizes="$(size "$sys/MSGBASES.DAT") $(size "$sys/ECHOS.DAT") $(size "$sys/USERMSGS")"
(cd "$drive" && PATH="$root/usr/bin:$PATH" &&
  [ "$(command -v arearoll)" = "$root/usr/bin/arearoll" ] &&
  AREAROLL_DRIVE_C="$drive" arearoll 'C:\NEW.LST' /TAGS >"$work/out") ||
  fail "the installed arearoll failed with exit status $?"
# Redirected, as a log gets it: no colour, an LF line end.
printf 'Adding areas...Updating user Last-Read'"'"'s for 3 areas...Done.\n' >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "the installed arearoll printed $(od -c "$work/out")"
# 41 areas, 41 tags and 7 users of 205 bytes become 44, 44 and 7 of 220.
[ "$sizes" = "4428 1312 1435" ] || fail "the example drive is not the one expected: $sizes"
after="$(size "$sys/MSGBASES.DAT") $(size "$sys/ECHOS.DAT") $(size "$sys/USERMSGS")"
[ "$after" = "4752 1408 1540" ] || fail "the run left sizes $after"

# The nightly units, as installed, name the installed program: systemd checks
# them against the scratch root's copy of it (manual pages are not looked up).
units="$work/units"
mkdir -p "$units"
for unit in arearoll-nightly.service arearoll-nightly.timer; do
  installed="$root/usr/share/doc/arearoll/examples/systemd/$unit"
  [ -f "$installed" ] || fail "the package holds no examples/systemd/$unit"
  sed "s|/usr/bin/arearoll|$root/usr/bin/arearoll|g" "$installed" >"$units/$unit"
done
grep -q '^ExecStart=/usr/bin/arearoll ' "$root/usr/share/doc/arearoll/examples/systemd/arearoll-nightly.service" ||
  fail "the nightly service does not start /usr/bin/arearoll"
systemd-analyze verify --man=no "$units/arearoll-nightly.service" "$units/arearoll-nightly.timer" ||
  fail "systemd-analyze verify refuses the nightly units"

"${dpkg[@]}" -r arearoll >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/*')
[ -z "$left" ] || fail "dpkg -r left behind: $left"
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status}' arearoll 2>/dev/null || true)
# A package without conffiles leaves no entry at all once removed.
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after dpkg -r the package is '$status'"
echo "check-package: $deb passes lintian, installs, runs and removes cleanly"
