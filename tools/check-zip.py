#!/usr/bin/env python3
"""Checks the Windows zip that `cpack --preset windows` makes: arearoll.exe
(a Windows program), the README and the sample drive, at its top level."""

import sys
import zipfile
from pathlib import Path

NEEDED = ["arearoll.exe", "README.md", "examples/drive-c/NEW.LST",
          "examples/drive-c/BBS/GLOBAL/SYSTEM/MSGBASES.DAT",
          "examples/drive-c/BBS/GLOBAL/SYSTEM/USERMSGS"]


def main():
    zips = sorted(Path(sys.argv[1] if len(sys.argv) > 1 else "build-win/package").glob("arearoll-*-win64.zip"))
    if not zips:
        print("check-zip: no arearoll-*-win64.zip was made")
        return 1
    with zipfile.ZipFile(zips[-1]) as z:
        names = set(z.namelist())
        missing = [n for n in NEEDED if n not in names]
        if missing:
            print(f"check-zip: {zips[-1].name} lacks {', '.join(missing)}")
            return 1
        if z.read("arearoll.exe")[:2] != b"MZ":
            print("check-zip: arearoll.exe in the zip is no Windows program")
            return 1
    print(f"check-zip: {zips[-1].name} holds arearoll.exe, the README and the sample drive")
    return 0


if __name__ == "__main__":
    sys.exit(main())
