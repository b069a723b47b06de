#!/usr/bin/env python3
"""Runs arearoll.exe under Wine and the host build on identical drives, and
compares what they leave: every file of the drive, the console bytes and the
exit code. The cases are those of the DOSBox comparison, and some that only
Windows meets: a list path with letters beyond ASCII, a read-only USERMSGS,
a disk too small for the widened USERMSGS; and the run lock and the run
record: a lock that another node or run holds (taken by a Linux process with
an open-file-description lock, which Wine's LockFileEx honours), and a run
cut off while it waited, repaired by the next run or by /REPAIR.

Wine runs in a prefix of its own in a temporary directory, removed at the
end. Each case's drive is a copy mapped to a drive letter through the
prefix's dosdevices; the host maps the same letter to its copy with
AREAROLL_DRIVE_<letter>. C: is the prefix's own system drive, so every case
runs on a letter of its own, the same on both sides, and the letter in its
command tail is changed to match.

Exit status: 0 when every case matches, 1 when one does not, 77 (CTest's
skip code) when wine64 is not installed or a case was skipped.
"""

import argparse
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "dos"))
import dosbox_compare as dos  # noqa: E402  (the shared cases and drives)

SKIP = 77
WINE_SECONDS = 120
HOST_SECONDS = 60
NOBODY = 65534
LETTERS = "DEFGHIJKLMNOPQRSTUVWXY"

SYSTEM = dos.SYSTEM
# A list named in letters beyond ASCII, in a directory named so too. The
# command line upper-cases only ASCII letters, on every platform.
UMLAUT_DIR = "Listen für Nodes"
UMLAUT_LIST = "Grüße.lst"


def find_wine():
    """wine64: AREAROLL_WINE64 (set to nothing for none), else the installed one."""
    if "AREAROLL_WINE64" in os.environ:
        candidate = os.environ["AREAROLL_WINE64"]
        return candidate if candidate and os.access(candidate, os.X_OK) else None
    for candidate in (shutil.which("wine64"), "/usr/lib/wine/wine64"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


# Holds an open-file-description write lock on bytes of a file until killed
# or until its time is up: the other node, or the other run.
HOLDER = r"""
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
            struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, int(sys.argv[2]), int(sys.argv[3]), 0))
print("held", flush=True)
time.sleep(float(sys.argv[4]))
"""
FOREVER = 3600
AREA_FILE = SYSTEM + "/MSGBASES.DAT"
RUN_LOCK = 0x7FFF0000  # the byte of MSGBASES.DAT that a run holds


def hold(path, offset, length, seconds):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), str(offset), str(length),
                               str(seconds)], stdout=subprocess.PIPE)
    if holder.stdout.readline().strip() != b"held":
        raise RuntimeError(f"could not lock {path}")
    return holder


def cut_off_drive(run, work):
    """The drive that a run leaves when it is killed while it waits for a
    node's lock on its second new area record: the run record in progress,
    the first new record and its index file written."""
    root = work / "drive"
    dos.lay_out(root, dos.bbs_drive(41, 7, dos.THREE))
    holder = hold(root / AREA_FILE, 42 * dos.AREA_BYTES, dos.AREA_BYTES, FOREVER)
    try:
        process = run(root)
        deadline = time.monotonic() + 60
        area_file = root / AREA_FILE
        while area_file.stat().st_size < 42 * dos.AREA_BYTES and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # the run is now waiting for the lock
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
    finally:
        holder.kill()
        holder.wait()
    tree = dos.snapshot(root)
    shutil.rmtree(root)
    return tree


# What the report of a wait given up says when the undo put everything back.
AS_BEFORE = b"Every file is as it was before the run.\r\n"


def windows_cases(cut_off):
    three = dos.bbs_drive(41, 7, dos.THREE)
    adding = b"\x1b[0;32mAdding areas..."
    umlaut = {**three, UMLAUT_DIR: None,
              UMLAUT_DIR + "/" + UMLAUT_LIST: b"Retro Computing\r\n"
              + "Übersicht für Sysops".encode() + b"\r\n"}
    del umlaut["NEW.LST"]
    # 3000 users of 41 areas: 615 000 bytes, on a disk of 1 MB.
    big_users = dos.bbs_drive(41, 3000, dos.THREE)
    return [
        dos.Case("non_ascii_list_path", "C:\\" + UMLAUT_DIR + "\\" + UMLAUT_LIST + " /TAGS", umlaut, 0,
                 dos.typical_console(2)),
        dos.Case("non_ascii_path_refused_with_its_name", "C:\\" + UMLAUT_DIR + "\\Grü*.lst", umlaut, 255,
                 unchanged=True),
        dos.Case("forward_slashes", "C:/NEW.LST /TAGS", three, 0, dos.typical_console(3)),
        # 1.5 MB of users: a console would show a percentage, redirected
        # output never does.
        dos.Case("large_user_file_without_percentage", "C:\\NEW.LST /TAGS", dos.bbs_drive(1000, 300, dos.THREE),
                 0, dos.typical_console(3)),
        dos.Case("missing_system_directory", "C:\\NEW.LST /TAGS",
                 {"NEW.LST": b"Alpha\r\n", "BBS": None}, 255,
                 adding + b"\r\nPath not found in opening {drive}:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n",
                 unchanged=True),
        # Read-only is refused at once, without a wait. The host honours it
        # only for an unprivileged user: it runs as nobody there.
        WindowsCase("read_only_user_file", "C:\\NEW.LST /TAGS", three, 255,
                    adding + b"\r\nPermission denied in opening {drive}:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n",
                    unchanged=True, read_only=[SYSTEM + "/USERMSGS"]),
        WindowsCase("read_only_area_file", "C:\\NEW.LST /TAGS", three, 255,
                    adding + b"\r\nPermission denied in opening {drive}:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n",
                    unchanged=True, read_only=[SYSTEM + "/MSGBASES.DAT"]),
        WindowsCase("read_only_list_is_read", "C:\\NEW.LST /TAGS", three, 0, dos.typical_console(3),
                    read_only=["NEW.LST"]),
        # Another run holds the run lock: this one waits, says so on standard
        # error, gives up after the bound and changes nothing.
        WindowsCase("another_run_holds_the_run_lock", "C:\\NEW.LST /TAGS", three, 255,
                    adding + b"\r\nGave up waiting for another run in taking the run lock on "
                    b"{drive}:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n" + AS_BEFORE,
                    unchanged=True, holder=(AREA_FILE, RUN_LOCK, 1, FOREVER)),
        # A node holds the bytes of the first new area record: for a while,
        # then for longer than the bound.
        WindowsCase("node_lock_on_a_new_record_waited_out", "C:\\NEW.LST /TAGS", three, 0,
                    dos.typical_console(3), holder=(AREA_FILE, 41 * dos.AREA_BYTES, dos.AREA_BYTES, 2)),
        WindowsCase("node_lock_outlasting_the_bound_undone", "C:\\NEW.LST /TAGS", three, 255,
                    adding + b"\r\nGave up waiting for another node in writing a record of "
                    b"{drive}:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n" + AS_BEFORE,
                    unchanged=True, holder=(AREA_FILE, 41 * dos.AREA_BYTES, dos.AREA_BYTES, FOREVER)),
        # A run cut off while it waited: the next run rolls it back and adds
        # its own list (exit 1, for the repair), or /REPAIR alone rolls it
        # back. A torn run record is removed, which is a repair too.
        dos.Case("cut_off_run_repaired_by_the_next", "C:\\NEW.LST /TAGS", cut_off, 1),
        dos.Case("cut_off_run_repaired_alone", "/REPAIR", cut_off, 0),
        dos.Case("torn_run_record_removed", "C:\\NEW.LST /TAGS",
                 {**three, SYSTEM + "/AREAROLL.RUN": b"ARUN" + bytes(100)}, 1),
        WindowsCase("disk_too_small_for_the_widened_users", "C:\\NEW.LST /TAGS", big_users, 255,
                    adding + b"\r\nDisk full in making room for the widened "
                    b"{drive}:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n",
                    unchanged=True, disk_kb=1024),
    ]


class WindowsCase(dos.Case):
    """A case with read-only files (host run as nobody when root) or on a
    small disk of its own (a tmpfs, which needs root)."""

    def __init__(self, *args, read_only=(), disk_kb=None, holder=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.read_only = list(read_only)
        self.disk_kb = disk_kb
        self.holder = holder  # (file, offset, length, seconds) locked during the run


class Letters:
    """Drive letters of the prefix, one per running case."""

    def __init__(self, dosdevices):
        self.dosdevices = dosdevices
        self.lock = threading.Lock()
        self.free = [l for l in LETTERS if not (dosdevices / (l.lower() + ":")).exists()]

    def take(self, root):
        with self.lock:
            letter = self.free.pop(0)
        (self.dosdevices / (letter.lower() + ":")).symlink_to(root)
        return letter

    def give_back(self, letter):
        (self.dosdevices / (letter.lower() + ":")).unlink()
        with self.lock:
            self.free.append(letter)


def retarget(tail, drive, letter):
    """The tail with the case's drive letter replaced by letter, in its case."""
    out = tail.replace(drive.upper() + ":", letter.upper() + ":")
    return out.replace(drive.lower() + ":", letter.lower() + ":")


def wine_env(prefix):
    env = dos.host_env()
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LANG="C.UTF-8", LC_ALL="C.UTF-8", AREAROLL_WAIT_SECONDS=dos.WAIT_SECONDS)
    env.pop("DISPLAY", None)
    return env


# Wine itself now and then fails to start a program under load (exit code 1,
# nothing written). arearoll never ends with 1 before it has printed a line,
# and prints before it changes anything, so such a start is tried again.
WINE_STARTS = 3


def run_all(command, tails, starts=1, **kwargs):
    """Runs command with each tail in turn: the last exit code, and what all
    of them wrote."""
    out, errors, rc = b"", b"", None
    for tail in tails:
        for start in range(starts):
            done = subprocess.run(command + tail.split(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, check=False, **kwargs)
            if not (done.returncode == 1 and done.stdout == b"") or start + 1 == starts:
                break
            time.sleep(1)
        out, errors, rc = out + done.stdout, errors + done.stderr, done.returncode
    return rc, out, errors


def run_wine(tails, root, wine, exe, prefix, case_env):
    return run_all([wine, str(exe)], tails, starts=WINE_STARTS, cwd=root,
                   env=dict(wine_env(prefix), **case_env), timeout=WINE_SECONDS)


def run_host(tails, root, letter, host, as_nobody, case_env):
    env = dos.host_env()
    env.update(LANG="C.UTF-8", AREAROLL_WAIT_SECONDS=dos.WAIT_SECONDS, **case_env)
    env["AREAROLL_DRIVE_" + letter] = str(root)
    extra = {}
    if as_nobody:
        for path in [root] + list(root.rglob("*")):
            os.lchown(path, NOBODY, NOBODY)
        extra = dict(user=NOBODY, group=NOBODY, extra_groups=[])
    return run_all([host], tails, cwd=root, env=env, timeout=HOST_SECONDS, **extra)


def held(case, root, run):
    """Runs run() while the case's holder, if any, holds its lock in root."""
    holding = getattr(case, "holder", None)
    if holding is None:
        return run()
    rel, offset, length, seconds = holding
    holder = hold(root / rel, offset, length, seconds)
    try:
        return run()
    finally:
        holder.kill()
        holder.wait()


def mount_small_disk(root, kb):
    root.mkdir(parents=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kb}k", "tmpfs", str(root)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    return done.returncode == 0


def notices(errors):
    """Standard error without the detail lines of an error report and the
    BBS's directory, which start with "arearoll: "."""
    return b"".join(line for line in errors.splitlines(keepends=True) if not line.startswith(b"arearoll: "))


def check(case, work_root, wine, exe, host, prefix, letters):
    work = work_root / case.name
    work.mkdir()
    read_only = getattr(case, "read_only", [])
    disk_kb = getattr(case, "disk_kb", None)
    sides = {side: work / side for side in ("wine", "host")}
    try:
        if disk_kb is not None:
            for root in sides.values():
                if not mount_small_disk(root, disk_kb):
                    return case.name, None, "cannot mount a small disk (needs root)"
        files = case.files(host) if callable(case.files) else case.files
        for root in sides.values():
            dos.lay_out(root, files)
            for rel in read_only:
                (root / rel).chmod(0o444)
        before = dos.snapshot(sides["wine"])
        letter = letters.take(sides["wine"])
        try:
            tails = [retarget(tail, case.drive, letter) for tail in dos.tails(case)]
            wine_rc, wine_console, wine_notes = held(
                case, sides["wine"], lambda: run_wine(tails, sides["wine"], wine, exe, prefix, case.env))
        finally:
            letters.give_back(letter)
        wine_tree = dos.snapshot(sides["wine"])
        as_nobody = bool(read_only) and os.geteuid() == 0
        rc, console, notes = held(case, sides["host"],
                                  lambda: run_host(tails, sides["host"], letter, host, as_nobody, case.env))
        tree = dos.snapshot(sides["host"])
    finally:
        if disk_kb is not None:
            for root in sides.values():
                subprocess.run(["umount", str(root)], stderr=subprocess.DEVNULL, check=False)

    faults = []
    if wine_rc != rc:
        faults.append(f"  exit code: Windows {wine_rc}, host {rc}")
    if wine_console != console:
        faults.append(f"  console: Windows {wine_console!r}\n           host    {console!r}")
    # The notices (a wait) are the same bytes; the detail line after an error
    # report, and the line of /PLAN and /CHECK that names the BBS's directory,
    # name the platform's own paths and messages.
    if notices(wine_notes) != notices(notes):
        faults.append(f"  standard error: Windows {wine_notes!r}\n                  host    {notes!r}")
    if wine_tree != tree:
        faults.append("  the drive differs (Windows vs host):")
        faults += dos.describe(wine_tree, tree)
    if rc != case.rc:
        faults.append(f"  exit code {rc}, expected {case.rc}")
    # An expected report names the drive by the letter the case ran on.
    expected = None if case.console is None else case.console.replace(b"{drive}", letter.encode())
    if expected is not None and console != expected:
        faults.append(f"  console {console!r}, expected {expected!r}")
    if case.expected is not None:
        expected_tree = case.expected(host)
        if tree != expected_tree:
            faults.append("  the drive is not the one expected:")
            faults += dos.describe(tree, expected_tree)
    if case.unchanged and tree != before:
        faults.append("  the drive was changed by a run that must change nothing:")
        faults += dos.describe(tree, before)
    if not dos.reports_error(case, console):
        faults.append(f"  no error report: {console!r}")
    return case.name, faults, None


def cut_offs_alike(work_root, wine, exe, host, prefix, letters):
    """A run cut off at the same point, once by the host and once under
    Wine: the two drives must be the same. Returns the case's name, the
    drives by side and the faults."""
    work = work_root / "cut_off"
    env = dos.host_env()
    env["AREAROLL_WAIT_SECONDS"] = str(FOREVER)

    def host_run(root):
        return subprocess.Popen([host, "C:\\NEW.LST", "/TAGS"], cwd=root,
                                env=dict(env, AREAROLL_DRIVE_C=str(root)), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wine_run(root):
        # The letter stays mapped until the run has been killed.
        letter = letters.take(root)
        wine_letters.append(letter)
        return subprocess.Popen([wine, str(exe), letter + ":\\NEW.LST", "/TAGS"], cwd=root,
                                env=dict(wine_env(prefix), AREAROLL_WAIT_SECONDS=str(FOREVER)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    wine_letters = []
    drives = {"host": cut_off_drive(host_run, work / "host"),
              "wine": cut_off_drive(wine_run, work / "wine")}
    for letter in wine_letters:
        letters.give_back(letter)
    faults = []
    if drives["host"] != drives["wine"]:
        faults.append("  the cut-off drives differ (Windows vs host):")
        faults += dos.describe(drives["wine"], drives["host"])
    record = SYSTEM + "/AREAROLL.RUN"
    if not isinstance(drives["host"].get(record), bytes):
        faults.append("  the cut-off run left no run record")
    return "cut_off_alike", drives, faults


def nobody_copy(host, work_root):
    """A copy of the host program that the unprivileged user can run."""
    bin_dir = work_root / "bin"
    bin_dir.mkdir()
    copy = bin_dir / "arearoll"
    shutil.copy(host, copy)
    for path in (work_root, bin_dir, copy):
        path.chmod(0o755)
    return copy


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, type=Path, help="arearoll.exe")
    parser.add_argument("--host", required=True, type=Path, help="the host build's arearoll")
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the drives for a look")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    wine = find_wine()
    if wine is None:
        print("wine64 is not installed; skipping the Windows comparison")
        return SKIP
    for path in (args.exe, args.host):
        if not path.is_file():
            print(f"{path} is missing; build it first (cmake --preset default, cmake --preset windows)")
            return 1

    work_root = Path(tempfile.mkdtemp(prefix="arearoll-wine-"))
    prefix = work_root / "prefix"
    try:
        subprocess.run([wine, "wineboot", "-i"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
        if not (prefix / "dosdevices").is_dir():
            print("wine64 did not make its prefix")
            return 1
        letters = Letters(prefix / "dosdevices")
        host = nobody_copy(args.host.resolve(), work_root)
        exe = args.exe.resolve()
        cut_offs = cut_offs_alike(work_root, wine, exe, str(host), prefix, letters)
        cases = [c for c in dos.CASES + windows_cases(cut_offs[1]["host"]) if not c.dos_only]
        cases = [c for c in cases if not args.case or c.name in args.case]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda c: check(c, work_root, wine, exe, str(host), prefix, letters),
                                    cases))
        results.insert(0, (cut_offs[0], cut_offs[2], None))
    finally:
        wineserver = Path(wine).with_name("wineserver")
        subprocess.run([str(wineserver) if wineserver.exists() else "wineserver", "-k"],
                       env=wine_env(prefix), stderr=subprocess.DEVNULL, check=False)
        if args.keep:
            print(f"drives kept in {work_root}")
        else:
            shutil.rmtree(work_root, ignore_errors=True)

    status = dos.report(results, "Windows")
    # A case left out (the small disk, which needs root to mount) makes the
    # comparison a skip for CTest, not a pass.
    if status == 0 and any(faults is None for _, faults, *_ in results):
        print("some Windows cases were skipped: the comparison counts as skipped")
        return SKIP
    return status

if __name__ == "__main__":
    sys.exit(main())
