#!/usr/bin/env python3
"""Checks the Windows zip that `cpack --preset windows` makes: at its top
level arearoll.exe (a Windows program), AREAROLL.COM (the one the default
preset built), README.txt for Windows sysops, the manual as text and the
licence, all three with CR LF line ends, and the sample drive."""

import sys
import zipfile
from pathlib import Path

TEXTS = ["README.txt", "arearoll-manual.txt", "LICENSE.txt"]
NEEDED = ["arearoll.exe", "AREAROLL.COM", *TEXTS, "examples/drive-c/NEW.LST",
          "examples/drive-c/BBS/GLOBAL/SYSTEM/MSGBASES.DAT",
          "examples/drive-c/BBS/GLOBAL/SYSTEM/USERMSGS"]
# What a Windows sysop needs from README.txt: a drive letter for the sample
# drive, the run on it, and the exit codes.
README_NEEDS = [b"subst R: ", b"subst R: /D", b"R:\\NEW.LST /TAGS", b"ERRORLEVEL", b"\r\n  0 ", b"\r\n  1 ",
                b"\r\n  255 "]


def problems(z, com):
    names = set(z.namelist())
    missing = [n for n in NEEDED if n not in names]
    if missing:
        return [f"lacks {', '.join(missing)}"]
    found = []
    if z.read("arearoll.exe")[:2] != b"MZ":
        found.append("arearoll.exe is no Windows program")
    if com is not None and z.read("AREAROLL.COM") != com.read_bytes():
        found.append(f"AREAROLL.COM is not {com}")
    for name in TEXTS:
        text = z.read(name)
        if text.count(b"\n") == 0 or text.count(b"\n") != text.count(b"\r\n"):
            found.append(f"{name} has lines that do not end in CR LF")
        if b"\b" in text or b"\x1b" in text:
            found.append(f"{name} holds overstrikes or escapes, not plain text")
    readme = z.read("README.txt")
    found += [f"README.txt does not say {need!r}" for need in README_NEEDS if need not in readme]
    if b"\r\nNAME\r\n" not in z.read("arearoll-manual.txt"):
        found.append("arearoll-manual.txt is not the manual page")
    if b"MIT License" not in z.read("LICENSE.txt"):
        found.append("LICENSE.txt is not the MIT licence")
    return found


def main():
    package_dir = Path(sys.argv[1] if len(sys.argv) > 1 else "build-win/package")
    com = Path(sys.argv[2] if len(sys.argv) > 2 else "build/dos/AREAROLL.COM")
    zips = sorted(package_dir.glob("arearoll-*-win64.zip"))
    if not zips:
        print("check-zip: no arearoll-*-win64.zip was made")
        return 1
    with zipfile.ZipFile(zips[-1]) as z:
        found = problems(z, com if com.is_file() else None)
    for problem in found:
        print(f"check-zip: {zips[-1].name}: {problem}")
    if found:
        return 1
    print(f"check-zip: {zips[-1].name} holds arearoll.exe, AREAROLL.COM, README.txt, the manual, the licence "
          "and the sample drive")
    return 0


if __name__ == "__main__":
    sys.exit(main())
