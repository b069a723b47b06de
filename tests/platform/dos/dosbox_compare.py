#!/usr/bin/env python3
"""Runs AREAROLL.COM inside DOSBox and the host build on identical drives, and
compares what they leave: every file of the drive, the console bytes and the
exit code. Each case also states the exit code, and most the console bytes or
that nothing may change.

DOSBox runs headless. The case's BBS drive (C: unless the case says) is the
current drive; the program, the batch file and what it records lie on drive
T:, so that the BBS drive holds exactly what the host run sees. DOSBox has no SHARE: the lock calls fail
and are ignored, as they are on any DOS without it.

Exit status: 0 when every case matches, 1 when one does not, 77 when dosbox is
not installed (CTest's skip code).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SKIP = 77
DOSBOX_SECONDS = 120
HOST_SECONDS = 60
# A conflict that never ends would hold a run up to the wait bound.
WAIT_SECONDS = "5"

AREA_BYTES = 108
ECHO_BYTES = 32
BYTES_PER_AREA = 5
SYSTEM = "BBS/GLOBAL/SYSTEM"
INDEXES = "BBS/GLOBAL/INDEXES"

USAGE = b"\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n"
# A word after the list that no DOS path can hold, and what the run says of it.
NOT_AN_OPTION = b" is not an option: the options are /TAGS, /NA, /NEW, /PLAN\r\n"
WRONG_WORD = re.compile(rb"/\S+ (is not an option: the options are /TAGS, /NA, /NEW, /PLAN|"
                        rb"stands alone on the command line|takes no list file, and no option but /PLAN)\r\n")


def typical_console(new_areas):
    return (b"\x1b[0;32mAdding areas...Updating user Last-Read's for %d areas...Done.\r\n"
            % new_areas)


# --- drives -----------------------------------------------------------------

def old_name(n):
    return "OLD AREA %d" % n


def area_records(count, name=old_name):
    out = bytearray()
    for n in range(1, count + 1):
        rec = bytearray(AREA_BYTES)
        rec[0:2] = n.to_bytes(2, "little")
        rec[48:48 + 60] = name(n).ljust(60).encode()
        out += rec
    return bytes(out)


def echo_records(count, tag=old_name):
    return b"".join(n.to_bytes(2, "little") + tag(n).ljust(30).encode() for n in range(1, count + 1))


def user_records(users, areas):
    # Bytes that differ by user and position, so that a misplaced byte shows.
    length = BYTES_PER_AREA * areas
    return bytes((u * 31 + i * 7 + 1) % 251 for u in range(users) for i in range(length))


def bbs_drive(areas, users, names, user_bytes=None, indexes=True, echo=True):
    """The files of a BBS drive: {relative path: bytes}; None for a directory."""
    files = {SYSTEM: None, INDEXES if indexes else "BBS/GLOBAL": None}
    if areas is not None:
        files[SYSTEM + "/MSGBASES.DAT"] = area_records(areas)
        if echo:
            files[SYSTEM + "/ECHOS.DAT"] = echo_records(areas)
    if user_bytes is None and users is not None:
        user_bytes = user_records(users, areas or 0)
    if user_bytes is not None:
        files[SYSTEM + "/USERMSGS"] = user_bytes
    if indexes:
        for n in range(1, min(areas or 0, 999) + 1):
            files[INDEXES + "/MSGS_%03d.IDX" % n] = b""
    files["NEW.LST"] = b"".join(name + b"\r\n" for name in names)
    return files


THREE = [b"Retro Computing", b"BBS Software Talk", b"Off Topic"]
# A hub's area list for /NA: a comment, a blank line, tabs, a tag alone.
HUB_LIST = b"; the hub's areas\r\nFIDONEWS          FidoNews weekly\r\n\r\n\tRETRO\tRetro computing \r\nBBSSOFT\r\n"


def lay_out(root, files):
    for rel, data in files.items():
        path = root / rel
        if data is None:
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)


def snapshot_of(files):
    """The snapshot of a drive laid out from files."""
    with tempfile.TemporaryDirectory(prefix="arearoll-files-") as work:
        lay_out(Path(work), files)
        return snapshot(Path(work))


def snapshot(root):
    """Every directory and file below root: {relative path: bytes or None}."""
    tree = {}
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        tree[rel] = None if path.is_dir() else path.read_bytes()
    return tree


# --- the cases ----------------------------------------------------------------

class Case:
    """A run on one drive, or several one after the other when tail is a
    list: their consoles follow one another, and rc is the last one's. rc,
    console and unchanged are what the runs must give; with dos_only the DOS
    result is checked alone, for what DOS alone does (the host has no such
    file to meet)."""

    def __init__(self, name, tail, files, rc, console=None, unchanged=False, drive="C",
                 dos_only=False, expected=None, env=None, mask=None, free_kb=None, node=None):
        self.name = name
        # node, where given, is NODE.COM's writes, made resident before the
        # runs: {"aside": [(offset, 4 bytes)...], "moved": [...]}, two of
        # each at most (tests/platform/dos/node-dos.S).
        self.node = node
        # free_kb, where given, is the conventional memory that DOS is left
        # with before the program starts (LOADFIX takes the rest).
        self.free_kb = free_kb
        # mask, a regular expression over the console bytes, hides what
        # depends on the machine (free space) before they are compared.
        self.mask = mask
        # files may be made by the host build: a function of its path.
        # expected, where given, is the drive the run must leave, likewise.
        self.expected = expected
        self.tail = tail
        self.files = files
        self.rc = rc
        self.console = console
        self.unchanged = unchanged
        self.drive = drive
        self.dos_only = dos_only
        self.env = env or {}


def odd_list():
    # Blank, space-only and tab-only lines add nothing; a long line is cut to
    # 60 bytes; the last line has no line end.
    return (b"\r\n   \r\nFirst Area\r\n\t\r\n" + b"L" * 70 + b"\r\n  Last Area")


def host_env():
    """The environment for a host run: none of the caller's own arearoll
    settings, no NO_COLOR, and the console bytes of DOS (AREAROLL_CONSOLE=dos),
    which the comparison holds against AREAROLL.COM's."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("AREAROLL_") and k != "NO_COLOR"}
    env["AREAROLL_CONSOLE"] = "dos"
    return env


def drive_after(files, command, check):
    """The drive that command leaves, run on a drive laid out from files that
    is C: and the working directory."""
    with tempfile.TemporaryDirectory(prefix="arearoll-host-") as work:
        root = Path(work)
        lay_out(root, files)
        env = dict(host_env(), AREAROLL_DRIVE_C=str(root))
        subprocess.run(command, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=HOST_SECONDS, check=check)
        return snapshot(root)


def cut_off_run(files, tail, syscall, when):
    """The drive that a host run leaves when it is killed at the when-th call
    of syscall (strace's fault injection): a run record in progress."""
    return lambda host: drive_after(files, ["strace", "-f", "-o", os.devnull, "-e",
                                            f"inject={syscall}:signal=KILL:when={when}", host] + tail.split(),
                                    check=False)


def set_aside(make):
    """The drive of a DOS run cut off between its renames: the old USERMSGS
    moved aside, TEMPFILE.TMP not yet in its place."""
    def made(host):
        files = make(host)
        files[SYSTEM + "/USERMSGS.$$$"] = files.pop(SYSTEM + "/USERMSGS")
        return files
    return made


def with_old_aside(make, old_users):
    """The drive of a DOS run cut off after its second rename: the new
    USERMSGS in place, the old one still aside."""
    def made(host):
        files = make(host)
        files[SYSTEM + "/USERMSGS.$$$"] = old_users
        return files
    return made


def after_clean_run(files, tail):
    """The drive that a host run leaves that nothing disturbs."""
    return lambda host: drive_after(files, [host] + tail.split(), check=True)


def after_clean_runs(files, tail_list):
    """The drive that host runs one after the other leave, undisturbed."""
    def made(host):
        with tempfile.TemporaryDirectory(prefix="arearoll-host-") as work:
            root = Path(work)
            lay_out(root, files)
            env = dict(host_env(), AREAROLL_DRIVE_C=str(root))
            for tail in tail_list:
                subprocess.run([host] + tail.split(), cwd=root, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HOST_SECONDS,
                               check=True)
            return snapshot(root)
    return made


def with_marks(make, marks):
    """The drive that make leaves, with USERMSGS's bytes at each offset of
    marks, [(offset, bytes)], replaced."""
    def made(host):
        files = make(host)
        users = bytearray(files[SYSTEM + "/USERMSGS"])
        for at, data in marks:
            users[at:at + len(data)] = data
        files[SYSTEM + "/USERMSGS"] = bytes(users)
        return files
    return made


# The run record's fields that the crafted records change (bbsdata/records.h).
RECORD = SYSTEM + "/AREAROLL.RUN"
RUN_STATE, RUN_KIND, RUN_AREA_SIZE, RUN_ECHO_SIZE = 6, 8, 12, 16
RUN_INDEX_MAP, RUN_INDEX_MAP_SIZE = 150, 125
RUN_TEMP_PATH_SIZE, RUN_TEMP_PATH, RUN_TEMP_PATH_ROOM = 276, 278, 222
RUN_UNDO_USER_SIZE, RUN_UNDO_USERS, RUN_CHECKSUM = 500, 504, 508


def crafted(make, words=(), longs=(), temp_path=None, index_map=None):
    """The drive that make leaves, with its run record changed: (offset,
    value) words and longs, the TEMPFILE.TMP path, the index map; its
    checksum then made valid again."""
    def made(host):
        files = make(host)
        record = bytearray(files[RECORD])
        for at, value in words:
            record[at:at + 2] = value.to_bytes(2, "little")
        for at, value in longs:
            record[at:at + 4] = value.to_bytes(4, "little")
        if temp_path is not None:
            record[RUN_TEMP_PATH_SIZE:RUN_TEMP_PATH_SIZE + 2] = len(temp_path).to_bytes(2, "little")
            record[RUN_TEMP_PATH:RUN_TEMP_PATH + RUN_TEMP_PATH_ROOM] = temp_path.ljust(RUN_TEMP_PATH_ROOM, b"\0")
        if index_map is not None:
            record[RUN_INDEX_MAP:RUN_INDEX_MAP + RUN_INDEX_MAP_SIZE] = index_map * RUN_INDEX_MAP_SIZE
        record[RUN_CHECKSUM:] = zlib.crc32(bytes(record[:RUN_CHECKSUM])).to_bytes(4, "little")
        files[RECORD] = bytes(record)
        return files
    return made


def refused_record(field):
    """What every command that acts on a crafted run record says, on the
    case's drive."""
    return (b"\r\nRun record refused in checking {drive}:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN\r\n"
            b"Its field that does not fit: " + field + b".\r\n"
            b"Nothing was changed. Deleting the run record keeps the files as they are;\r\n"
            b"arearoll /CHECK judges them.\r\n")


TYPICAL = bbs_drive(41, 7, THREE)
# Lists whose lines have names or tags of areas and of each other.
RENAMED_LIST = b"old area 2\r\nChess\r\nCHESS\r\n"
HUB_AGAIN = b"OLD Old Area 1\r\n; x\r\nGO Go\r\ngo Go again\r\n"
# Killed at the replace of USERMSGS; and at the flush of its directory just
# after it (the record's two flushes, MSGBASES.DAT, ECHOS.DAT, INDEXES and
# TEMPFILE.TMP come before).
CUT_BEFORE_COMMIT = cut_off_run(TYPICAL, "C:\\NEW.LST /TAGS", "rename", 1)
CUT_AFTER_COMMIT = cut_off_run(TYPICAL, "C:\\NEW.LST /TAGS", "fsync", 7)
DONE_RUN = after_clean_run(TYPICAL, "C:\\NEW.LST /TAGS")
# A MSGBASES.DAT that ends in a partial area record.
PARTIAL = {**bbs_drive(41, 7, []), SYSTEM + "/MSGBASES.DAT": area_records(41) + b"z" * 50}
# The free bytes that a plan shows are the machine's own, and so is whether
# the run lock can be had (DOSBox has no SHARE).
FREE_SPACE = rb"\d+ free|The run lock: [^\r]*"
ROLLED_BACK = b"Rolled back a cut-off run: 3 areas taken back, USERMSGS as it was.\r\n"
# The plan of a run cut off before its commit is of the files once rolled
# back, whether the old USERMSGS is in its place or lies aside; DOSBox has no
# SHARE, so a run would refuse to repair.
PLAN_AFTER_ROLLBACK = (
    b"A run would first repair the cut-off run: " + ROLLED_BACK
    + b"MSGBASES.DAT holds 41 areas. A run would add:\r\n"
    b'Area 42: "Retro Computing", MSGS_042.IDX would be created, echo tag "Retro Computing"\r\n'
    b'Area 43: "BBS Software Talk", MSGS_043.IDX would be created, echo tag "BBS Software Talk"\r\n'
    b'Area 44: "Off Topic", MSGS_044.IDX would be created, echo tag "Off Topic"\r\n'
    b"3 areas, 0 blank lines that add nothing.\r\n"
    b"USERMSGS: 7 users, records of 205 -> 220 bytes, 1435 -> 1540 bytes.\r\n"
    b"Checks before the first write:\r\n"
    b"  MSGBASES.DAT opens for writing\r\n"
    b"  ECHOS.DAT opens for writing\r\n"
    b"  USERMSGS opens for writing\r\n"
    b"  The area limit of 6553: kept\r\n"
    b"  TEMPFILE.TMP beside USERMSGS: on the same disk\r\n"
    b"  Space: 67604 bytes needed (the widened USERMSGS in TEMPFILE.TMP, the new records and tags, a reserve), "
    b"(masked)\r\n"
    b"  (masked)\r\n"
    b"  The run record: left by a cut-off run, which a run without the run lock refuses (arearoll /REPAIR)\r\n"
    b"A run would be refused.\r\n")

# Names in CP437 and Latin-1, with DEL and the bytes 80h and FFh, beside a
# name of plain ASCII.
ODD_BYTES = [b"Caf\x82 Talk", b"Caf\xe9 Latin-1", b"\x7fDel", b"\x80 and \xff", b"Plain ASCII"]

# NODE.COM's marks: A and B go into the old USERMSGS just before it is set
# aside, after the copy read it; C into the new one once it has the name, over
# the record where B went. A must be carried over; C must stay.
MARK_A, MARK_B, MARK_C = b"\x11\x22\x33\x44", b"\xbb\xbb\xbb\xbb", b"\xcc\xcc\xcc\xcc"


def at(user, area, areas):
    """The offset of a user's mark for an area in USERMSGS of areas areas."""
    return user * BYTES_PER_AREA * areas + 4 * area


# 32767 users, the most USERMSGS holds, in records of 2 areas.
MOST_USERS = bbs_drive(2, 32767, THREE)

CASES = [
    Case("usage_empty_tail", "", bbs_drive(41, 7, THREE), 0, USAGE, unchanged=True),
    Case("usage_missing_list", "C:\\MISSING.LST /TAGS", bbs_drive(41, 7, THREE), 0, USAGE,
         unchanged=True),
    Case("usage_tags_first", "/TAGS C:\\NEW.LST", bbs_drive(41, 7, THREE), 0, USAGE,
         unchanged=True),
    # A word after the list that starts with '/' and is no option: named, exit
    # 255, nothing changed, whether the list is there or not.
    Case("not_an_option", "C:\\NEW.LST /TGAS", bbs_drive(41, 7, THREE), 255, b"/TGAS" + NOT_AN_OPTION,
         unchanged=True),
    Case("not_an_option_before_an_option", "C:\\NEW.LST /tag /NEW", bbs_drive(41, 7, THREE), 255,
         b"/tag" + NOT_AN_OPTION, unchanged=True),
    Case("not_an_option_after_options", "C:\\NEW.LST /TAGS /PLAN /NEWW", bbs_drive(41, 7, THREE), 255,
         b"/NEWW" + NOT_AN_OPTION, unchanged=True),
    Case("not_an_option_missing_list", "C:\\MISSING.LST /TGAS", bbs_drive(41, 7, THREE), 255,
         b"/TGAS" + NOT_AN_OPTION, unchanged=True),
    Case("alone_option_after_list", "C:\\NEW.LST /PLAN /CHECK", bbs_drive(41, 7, THREE), 255,
         b"/CHECK stands alone on the command line\r\n", unchanged=True),
    Case("plan_before_list", "/PLAN C:\\NEW.LST", bbs_drive(41, 7, THREE), 255, USAGE, unchanged=True),
    # The options that only inform: the same bytes as the host's, nothing changed.
    Case("help", "/?", bbs_drive(41, 7, THREE), 0, unchanged=True),
    Case("help_long", "--help", bbs_drive(41, 7, THREE), 0, unchanged=True),
    Case("version", "--version", bbs_drive(41, 7, THREE), 0, unchanged=True),
    # Each part of the program in its own image: DOS enters the one of
    # /CHECK, /UNDO, /REPAIR and the options that inform, which hands a run
    # over to the image that adds, and /PLAN of a list to the one that reads.
    Case("images_run_check_plan_undo", ["C:\\NEW.LST /TAGS", "/CHECK", "/UNDO /PLAN", "/UNDO", "/REPAIR"],
         TYPICAL, 0, unchanged=True),
    Case("images_plan_and_check_without_a_run", ["C:\\NEW.LST /PLAN", "/CHECK"], TYPICAL, 0,
         unchanged=True, mask=FREE_SPACE),
    # With 300 KB of conventional memory left, every image runs.
    Case("in_300_kb", ["C:\\NEW.LST /NEW /TAGS", "/CHECK", "C:\\NEW.LST /PLAN", "/UNDO"], TYPICAL, 0,
         unchanged=True, mask=FREE_SPACE, free_kb=300),
    # With 32767 users as with 7, their digests fit in what is left of 300 KB:
    # the mark that a node wrote into the old USERMSGS after the copy is
    # carried over, the one written since into the new one stays, and the
    # /UNDO after it gives every byte back but those two marks.
    Case("in_300_kb_marks_of_32767_users_carried", ["C:\\NEW.LST /TAGS", "/UNDO"], MOST_USERS, 0,
         dos_only=True, free_kb=300,
         node={"aside": [(at(30000, 1, 2), MARK_A), (at(32766, 0, 2), MARK_B)],
               "moved": [(at(32766, 0, 5), MARK_C)]},
         expected=with_marks(lambda host: snapshot_of(MOST_USERS),
                             [(at(30000, 1, 2), MARK_A), (at(32766, 0, 2), MARK_C)])),
    # A node's marks during a run and during an /UNDO: carried over into the
    # new USERMSGS, at its width, where the new file still holds what the copy
    # made; a newer mark there stays. No USERMSGS.$$$ is left.
    Case("node_marks_carried_over_by_a_run", "C:\\NEW.LST /TAGS", TYPICAL, 0, typical_console(3), dos_only=True,
         node={"aside": [(at(2, 5, 41), MARK_A), (at(4, 7, 41), MARK_B)], "moved": [(at(4, 7, 44), MARK_C)]},
         expected=with_marks(DONE_RUN, [(at(2, 5, 44), MARK_A), (at(4, 7, 44), MARK_C)])),
    Case("node_marks_carried_over_by_an_undo", "/UNDO", DONE_RUN, 0, dos_only=True,
         node={"aside": [(at(1, 3, 44), MARK_A), (at(6, 40, 44), MARK_B)], "moved": [(at(6, 40, 41), MARK_C)]},
         expected=with_marks(after_clean_runs(TYPICAL, ["C:\\NEW.LST /TAGS", "/UNDO"]),
                             [(at(1, 3, 41), MARK_A), (at(6, 40, 41), MARK_C)])),
    # SHARE refuses twice to rename USERMSGS aside, as while a node holds it
    # open: the run waits that out, and then replaces it and carries the mark.
    Case("node_holds_usermsgs_at_the_replacement", "C:\\NEW.LST /TAGS", TYPICAL, 0, typical_console(3),
         dos_only=True, node={"aside": [(at(2, 5, 41), MARK_A)], "refusals": 2},
         expected=with_marks(DONE_RUN, [(at(2, 5, 44), MARK_A)])),
    Case("typical_run", "C:\\NEW.LST /TAGS", bbs_drive(41, 7, THREE), 0, typical_console(3)),
    Case("no_color", "C:\\NEW.LST /TAGS", bbs_drive(41, 7, THREE), 0,
         typical_console(3)[len(b"\x1b[0;32m"):], env={"NO_COLOR": "1"}),
    Case("no_color_usage", "C:\\MISSING.LST", bbs_drive(41, 7, THREE), 0,
         USAGE[len(b"\x1b[0;31m"):], unchanged=True, env={"NO_COLOR": "1"}),
    Case("lower_case_relative_no_tags", "new.lst", bbs_drive(41, 7, THREE), 0,
         typical_console(3)),
    Case("tags_glued_lower_case", "c:\\new.lst/Tags", bbs_drive(41, 7, THREE), 0,
         typical_console(3)),
    Case("odd_lines", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, []), "NEW.LST": odd_list()}, 0, typical_console(3)),
    # A Ctrl-Z ends the list; a UTF-8 byte-order mark at its start is dropped;
    # a control byte in a name refuses the list before anything is written.
    Case("ctrl_z_ends_the_list", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, []), "NEW.LST": b"First\r\nSecond\x1a\r\nThird\r\n"}, 0, typical_console(2)),
    Case("byte_order_mark_dropped", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, []), "NEW.LST": b"\xef\xbb\xbfFirst\r\nSecond\r\n"}, 0, typical_console(2)),
    Case("refuse_control_byte", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, []), "NEW.LST": b"First\r\nSecond\r\r\n"}, 255, unchanged=True),
    Case("empty_list", "C:\\NEW.LST /TAGS", bbs_drive(41, 7, []), 0, typical_console(0)),
    Case("partial_user_record_dropped", "C:\\NEW.LST",
         bbs_drive(2, None, THREE, user_bytes=user_records(2, 2) + b"\x55" * 5), 0,
         typical_console(3)),
    Case("fresh_drive", "C:\\NEW.LST /TAGS", bbs_drive(None, None, THREE), 0,
         typical_console(3)),
    # The run is done, and names each index file that it could not make.
    Case("no_indexes_directory", "C:\\NEW.LST /TAGS", bbs_drive(41, 7, THREE, indexes=False),
         1, typical_console(3) + b"".join(b"Warning: MSGS_%03d.IDX could not be made (Path not found)\r\n" % n
                                          for n in (42, 43, 44))),
    Case("leftover_tempfile", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, THREE), "TEMPFILE.TMP": b"left over " * 100}, 0,
         typical_console(3)),
    Case("index_names_wrap_at_1000", "C:\\NEW.LST /TAGS", bbs_drive(998, 2, THREE), 0,
         typical_console(3)),
    # Past 1 MB a console shows a percentage; redirected output never holds it.
    Case("large_users_redirected", "C:\\NEW.LST /TAGS", bbs_drive(1000, 300, THREE), 0,
         typical_console(3)),
    Case("records_of_6553_areas", "C:\\NEW.LST /TAGS", bbs_drive(6550, 3, THREE), 0,
         typical_console(3)),
    Case("current_drive_d", "D:\\NEW.LST /TAGS", bbs_drive(41, 7, THREE), 0,
         typical_console(3), drive="D"),
    Case("refuse_wildcard_list_path", "C:\\N*.LST /TAGS", bbs_drive(41, 7, THREE), 255,
         unchanged=True),
    # A file under the name that the old USERMSGS moves aside to may be the
    # only copy left by a run that stopped between the two renames.
    Case("refuse_to_remove_users_set_aside", "C:\\NEW.LST /TAGS",
         {**bbs_drive(41, 7, THREE), SYSTEM + "/USERMSGS.$$$": user_records(7, 41)}, 255,
         unchanged=True, dos_only=True),
    # A record left by a host run that was killed: DOSBox has no SHARE, so
    # only /REPAIR repairs, and it does so as the host does.
    Case("repair_host_run_cut_before_commit", "/REPAIR", CUT_BEFORE_COMMIT, 0, ROLLED_BACK),
    Case("repair_host_run_cut_after_commit", "/REPAIR", CUT_AFTER_COMMIT, 0,
         b"Completed a cut-off run: its 3 areas stay, and USERMSGS is widened for them.\r\n"),
    Case("refuse_cut_off_run_without_lock", "C:\\NEW.LST /TAGS", CUT_BEFORE_COMMIT, 255,
         unchanged=True, dos_only=True),
    # /CHECK beside what a killed run left judges the files as the repair
    # would leave them: a warning, on DOS as on the host; with the old
    # USERMSGS aside, that is USERMSGS again.
    Case("check_host_run_cut_before_commit", "/CHECK", CUT_BEFORE_COMMIT, 1, unchanged=True),
    Case("check_host_run_cut_after_commit", "/CHECK", CUT_AFTER_COMMIT, 1, unchanged=True),
    Case("check_users_set_aside_before_commit", "/CHECK", set_aside(CUT_BEFORE_COMMIT), 1,
         b"Judged as the repair would leave them: " + ROLLED_BACK
         + b"Areas:     41 whole records\r\nEcho tags: 41\r\nUsers:     7 records of 205 bytes (41 areas)\r\n"
         b"Indexes:   none missing\r\nLeftovers: TEMPFILE.TMP C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS.$$$; the record of a "
         b"cut-off run, C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN: the next run repairs it, or arearoll /REPAIR where the "
         b"files have no locks\r\nA cut-off run: the next run, or arearoll /REPAIR, puts it right\r\n",
         unchanged=True, dos_only=True),
    # The old USERMSGS aside, with the record of the run that left it.
    Case("repair_users_set_aside_before_commit", "/REPAIR", set_aside(CUT_BEFORE_COMMIT), 0,
         ROLLED_BACK, dos_only=True, expected=lambda host: snapshot_of(TYPICAL)),
    Case("repair_users_set_aside_after_commit", "/REPAIR",
         with_old_aside(CUT_AFTER_COMMIT, user_records(7, 41)), 0,
         b"Completed a cut-off run: its 3 areas stay, and USERMSGS is widened for them.\r\n",
         dos_only=True, expected=after_clean_run(TYPICAL, "C:\\NEW.LST /TAGS")),
    Case("refuse_past_6553_areas", "C:\\NEW.LST /TAGS", bbs_drive(6551, 3, THREE), 255,
         unchanged=True),
    Case("refuse_users_without_areas", "C:\\NEW.LST /TAGS",
         bbs_drive(0, None, THREE, user_bytes=b"\x01" * 100), 255, unchanged=True),
    # /CHECK, /UNDO and the refusals of option mixes.
    Case("check_healthy", "/CHECK", bbs_drive(41, 7, THREE), 0, unchanged=True),
    Case("check_users_one_area_narrow", "/check",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 40)), 255, unchanged=True),
    # USERMSGS of 43 areas beside 41: refused, by /PLAN too, and damage to
    # /CHECK; a record cut short past 2 bytes for each user is only dropped.
    Case("refuse_users_of_another_width", "C:\\NEW.LST /TAGS",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 43)), 255, unchanged=True),
    Case("plan_users_of_another_width", "C:\\NEW.LST /PLAN",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 43)), 255, unchanged=True, mask=FREE_SPACE),
    Case("check_users_of_another_width", "/CHECK",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 43)), 255, unchanged=True),
    Case("check_users_torn", "/CHECK",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 41) + b"abc"), 1, unchanged=True),
    Case("users_torn_dropped", "C:\\NEW.LST",
         bbs_drive(41, None, THREE, user_bytes=user_records(7, 41) + b"\x55" * 14), 0,
         typical_console(3)),
    # More tags than 64 KB of them, and a drive without the BBS tree.
    Case("check_tags_past_2048", "/CHECK", bbs_drive(2100, 1, THREE), 1, unchanged=True),
    Case("check_no_bbs_tree", "/CHECK", {"NEW.LST": b""}, 255, unchanged=True),
    Case("check_leftovers", "/CHECK",
         {**bbs_drive(41, 7, THREE), "TEMPFILE.TMP": b"left", SYSTEM + "/USERMSGS.$$$": b"old"},
         1, unchanged=True),
    Case("undo_plan_after_run", ["C:\\NEW.LST /TAGS", "/UNDO /PLAN"], bbs_drive(41, 7, THREE), 0),
    Case("undo_gives_back_the_drive", ["C:\\NEW.LST /TAGS", "/UNDO", "/UNDO"],
         bbs_drive(41, 7, THREE), 1, unchanged=True),
    Case("undo_on_a_fresh_drive", ["C:\\NEW.LST /TAGS", "/undo"], bbs_drive(None, None, THREE), 0,
         unchanged=True),
    Case("usage_check_with_tags", "/CHECK /TAGS", bbs_drive(41, 7, THREE), 255, USAGE,
         unchanged=True),
    Case("usage_plan_missing_list", "C:\\MISSING.LST /PLAN", bbs_drive(41, 7, THREE), 255, USAGE,
         unchanged=True),
    Case("plan_typical", "C:\\NEW.LST /TAGS /PLAN", bbs_drive(41, 7, THREE), 0,
         unchanged=True, mask=FREE_SPACE),
    Case("plan_wrapping_and_duplicates", "C:\\NEW.LST /PLAN",
         {**bbs_drive(998, 2, []), "NEW.LST": b"OLD AREA 5\r\nNew One\r\nnew one\r\n" + b"X" * 70 + b"\r\n"},
         1, unchanged=True, mask=FREE_SPACE),
    Case("plan_names_outside_printable_ascii", "C:\\NEW.LST /TAGS /PLAN", bbs_drive(41, 7, ODD_BYTES), 1,
         unchanged=True, mask=FREE_SPACE),
    # /NA: a hub's area list, its tags its own.
    Case("area_list", "C:\\HUB.NA /na", {**bbs_drive(41, 7, []), "HUB.NA": HUB_LIST}, 0,
         typical_console(3) + b"Areas 42-44 added.\r\n"),
    Case("area_list_plan", "C:\\HUB.NA /PLAN /NA", {**bbs_drive(41, 7, []), "HUB.NA": HUB_LIST}, 0,
         unchanged=True, mask=FREE_SPACE),
    Case("area_list_tag_too_long", "C:\\HUB.NA /NA",
         {**bbs_drive(41, 7, []), "HUB.NA": HUB_LIST + b"T" * 31 + b" Thirty-one\r\n"}, 255, unchanged=True),
    # /NEW: a line whose name an area or an earlier line has is skipped and
    # named. A hub's list is judged by its tags: "Old Area 1" is added, with
    # a warning that the name is an area's (exit 1); "go" is skipped. A list
    # with nothing new changes nothing.
    Case("new_only_skips", "C:\\NEW.LST /NEW", {**TYPICAL, "NEW.LST": RENAMED_LIST}, 0),
    Case("new_only_area_list", "C:\\HUB.NA /NA /NEW", {**TYPICAL, "HUB.NA": HUB_AGAIN}, 1),
    Case("new_only_plan", "C:\\HUB.NA /NEW /PLAN /NA", {**TYPICAL, "HUB.NA": HUB_AGAIN}, 1, unchanged=True,
         mask=FREE_SPACE),
    Case("new_only_nothing_new", "C:\\NEW.LST /NEW /TAGS",
         {**TYPICAL, "NEW.LST": b"OLD AREA 1\r\nold area 41\r\n"}, 0, unchanged=True),
    # Past the names that DOS's table holds, the files and the list are read
    # for them: areas 250 and 3, and a line's name again, are skipped alike.
    Case("new_only_past_dos_table", "C:\\NEW.LST /NEW /TAGS",
         bbs_drive(300, 2, [b"old area 250", b"Fresh", b"FRESH", b"OLD AREA 3", b"Other", b"fresh"]), 0),
    # An area named and tagged as an earlier one: /CHECK's rows name both.
    Case("check_duplicate_names_and_tags", ["C:\\NEW.LST /TAGS", "/CHECK"],
         {**TYPICAL, "NEW.LST": b"OLD AREA 7\r\n"}, 1),
    # More names and tags than DOS's table holds at once, in either case:
    # read in shares of them there, at once on the host.
    Case("check_duplicates_past_dos_table", "/CHECK",
         {**bbs_drive(3000, 1, []),
          SYSTEM + "/MSGBASES.DAT": area_records(3000, lambda n: ("Area %d" if n % 2 else "AREA %d") % (n % 1100)),
          SYSTEM + "/ECHOS.DAT": echo_records(3000, lambda n: ("tag%d" if n % 3 else "TAG%d") % (n % 1700))},
         1, unchanged=True),
    Case("plan_refused_past_6553_areas", "C:\\NEW.LST /PLAN", bbs_drive(6551, 3, THREE), 255,
         unchanged=True, mask=FREE_SPACE),
    Case("plan_of_a_cut_off_run", "C:\\NEW.LST /TAGS /PLAN", CUT_BEFORE_COMMIT, 255,
         PLAN_AFTER_ROLLBACK, unchanged=True, mask=FREE_SPACE, dos_only=True),
    # Run records with a valid checksum that no run wrote: refused, nothing
    # changed, on DOS as on the host.
    Case("refuse_record_naming_usermsgs_as_tempfile", "/REPAIR",
         crafted(CUT_BEFORE_COMMIT, temp_path=b"\\BBS\\GLOBAL\\SYSTEM\\USERMSGS"), 255,
         refused_record(b"the TEMPFILE.TMP path"), unchanged=True),
    Case("refuse_record_with_a_device_in_its_tempfile_path", "C:\\NEW.LST /PLAN",
         crafted(CUT_BEFORE_COMMIT, temp_path=b"\\CON\\TEMPFILE.TMP"), 255,
         refused_record(b"the TEMPFILE.TMP path"), unchanged=True),
    Case("refuse_record_of_msgbases_dat_of_size_0", "/REPAIR",
         crafted(CUT_BEFORE_COMMIT, longs=[(RUN_AREA_SIZE, 0)]), 255,
         refused_record(b"MSGBASES.DAT's old size"), unchanged=True),
    Case("refuse_undo_record_of_sizes_0", "/REPAIR",
         crafted(DONE_RUN, words=[(RUN_STATE, 1), (RUN_KIND, 2)],
                 longs=[(RUN_AREA_SIZE, 0), (RUN_ECHO_SIZE, 0), (RUN_UNDO_USER_SIZE, 7 * 220),
                        (RUN_UNDO_USERS, 7)]), 255,
         refused_record(b"MSGBASES.DAT's old size"), unchanged=True),
    Case("refuse_undo_plan_of_every_index_file", "/UNDO /PLAN", crafted(DONE_RUN, index_map=b"\xff"), 255,
         refused_record(b"the index map"), unchanged=True),
    # A TEMPFILE.TMP whose directory is gone counts as removed.
    Case("repair_record_whose_tempfile_directory_is_gone", "/REPAIR",
         crafted(CUT_BEFORE_COMMIT, temp_path=b"\\GONE\\TEMPFILE.TMP"), 0, ROLLED_BACK),
    Case("undo_run_of_an_empty_list_over_a_partial_record", ["C:\\NEW.LST /TAGS", "/UNDO"], PARTIAL, 0,
         typical_console(0) + b"The last run added 0 areas, 0 echo tags and 0 index files.\r\n"
         b"USERMSGS: 7 users, records of 205 bytes, 205 without them.\r\n"
         b"Taking them back...Done.\r\n", unchanged=True),
    Case("plan_of_a_cut_off_run_users_set_aside", "C:\\NEW.LST /TAGS /PLAN", set_aside(CUT_BEFORE_COMMIT),
         255, PLAN_AFTER_ROLLBACK, unchanged=True, mask=FREE_SPACE, dos_only=True),
]


# --- running ----------------------------------------------------------------

def dosbox_conf(drive, root, tools):
    return f"""[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[render]
frameskip=0
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
keyboardlayout=none
umb=false
[autoexec]
mount {drive} "{root}"
mount t "{tools}"
{drive}:
call T:\\RUN.BAT
exit
"""


def tails(case):
    return case.tail if isinstance(case.tail, list) else [case.tail]


# The conventional memory that DOSBox starts with, in KB (MEM), and the
# line of MEM that says what is free.
DOSBOX_FREE_KB = 632
MEM_FREE = re.compile(rb"(\d+) Kb free conventional memory")


def batch(tail_list, env, free_kb=None, node=False):
    lines = [
        "@echo off",
        "SET AREAROLL_WAIT_SECONDS=" + WAIT_SECONDS,
        *("SET %s=%s" % item for item in env.items()),
    ]
    if node:
        lines.append("T:\\NODE.COM")
    if free_kb is not None:
        # LOADFIX keeps what it takes until LOADFIX -f; MEM says what is left.
        lines += ["LOADFIX -%d >NUL" % (DOSBOX_FREE_KB - free_kb - 1), "MEM >T:\\MEM.TXT"]
    for n, tail in enumerate(tail_list):
        command = "T:\\AREAROLL.COM" + (" " + tail if tail else "")
        lines.append(command + (" >T:\\OUT.TXT" if n == 0 else " >>T:\\OUT.TXT"))
    if free_kb is not None:
        # What the runs held, DOS's memory lent for their digests included, is
        # free again once they end, however they end.
        lines.append("MEM >T:\\MEMAFTER.TXT")
    lines += [
        "IF ERRORLEVEL 255 GOTO E255",
        "IF ERRORLEVEL 2 GOTO EOTHER",
        "IF ERRORLEVEL 1 GOTO E1",
        "ECHO 0>T:\\RC.TXT",
        "GOTO END",
        ":E1",
        "ECHO 1>T:\\RC.TXT",
        "GOTO END",
        ":EOTHER",
        "ECHO other>T:\\RC.TXT",
        "GOTO END",
        ":E255",
        "ECHO 255>T:\\RC.TXT",
        ":END",
    ]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


NODE_TABLE = b"NODEMARK"
NO_WRITE = 0xFFFFFFFF


def node_program(node, writes):
    """NODE.COM with its table of writes filled in."""
    program = bytearray(node.read_bytes())
    table = program.index(NODE_TABLE) + len(NODE_TABLE)
    for kind in ("aside", "moved"):
        pairs = writes.get(kind, [])
        assert len(pairs) <= 2
        for offset, data in pairs + [(NO_WRITE, bytes(4))] * (2 - len(pairs)):
            assert len(data) == 4
            program[table:table + 8] = offset.to_bytes(4, "little") + data
            table += 8
    program[table] = writes.get("refusals", 0)
    return bytes(program)


def run_dos(case, work, com, node=None):
    tools = work / "tools"
    tools.mkdir()
    shutil.copy(com, tools / "AREAROLL.COM")
    if case.node is not None:
        (tools / "NODE.COM").write_bytes(node_program(node, case.node))
    (tools / "RUN.BAT").write_bytes(batch(tails(case), case.env, case.free_kb, case.node is not None))
    conf = work / "dosbox.conf"
    conf.write_text(dosbox_conf(case.drive.lower(), work / "dos", tools))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with open(work / "dosbox.log", "wb") as log:
        subprocess.run(["timeout", str(DOSBOX_SECONDS), "dosbox", "-conf", str(conf), "-exit"],
                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                       env=env, cwd=work, check=False)
    rc_file = tools / "RC.TXT"
    rc = rc_file.read_text().strip() if rc_file.exists() else "none (DOSBox did not finish)"
    out = tools / "OUT.TXT"
    return (int(rc) if rc.isdigit() else rc), (out.read_bytes() if out.exists() else b"")


def run_host(case, work, host):
    root = work / "host"
    env = host_env()
    env.update(case.env)
    env["AREAROLL_DRIVE_" + case.drive] = str(root)
    env["AREAROLL_WAIT_SECONDS"] = WAIT_SECONDS
    console = b""
    for tail in tails(case):
        done = subprocess.run([host] + tail.split(), cwd=root, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=HOST_SECONDS, check=False)
        console += done.stdout
    return done.returncode, console


def describe(tree_a, tree_b):
    lines = []
    for rel in sorted(set(tree_a) | set(tree_b)):
        a, b = tree_a.get(rel, "missing"), tree_b.get(rel, "missing")
        if a != b:
            size = lambda v: v if isinstance(v, str) else ("dir" if v is None else len(v))
            lines.append(f"    {rel}: {size(a)} vs {size(b)}")
    return lines


def shown_as_host(console):
    """The console of a /PLAN or /CHECK as the host and Windows show it: DOS
    writes the bytes of names as they are, for its CP437 console; they write
    each byte outside printable ASCII as \\xNN. The line ends and colour
    sequences are the program's own, and stay."""
    def shown(m):
        text = m.group()
        return text if text == b"\r\n" or text.startswith(b"\x1b[") else b"\\x%02X" % text[0]
    return re.sub(rb"\r\n|\x1b\[[0-9;]*m|[^\x20-\x7e]", shown, console)


def reports_error(case, console):
    """Whether a run that ended with 255 said why: an error report, the usage
    message, a word that is no option, /CHECK's damage in its table or a drive
    without a BBS, or /PLAN's refusal."""
    return (case.rc != 255 or b" in " in console or console == USAGE or WRONG_WORD.fullmatch(console)
            or b"\r\nDamage: " in console
            or b"\r\nA run would be refused.\r\n" in console or console.startswith(b"No BBS here: "))


def check(case, root, com, host, node=None):
    if case.node is not None and node is None:
        return case.name, None, "no NODE.COM given (--node)"
    work = root / case.name
    work.mkdir()
    files = case.files(host) if callable(case.files) else case.files
    for side in ("dos", "host"):
        lay_out(work / side, files)
    before = snapshot(work / "dos")
    dos_rc, dos_console = run_dos(case, work, com, node)
    dos_tree = snapshot(work / "dos")

    # Names are shown as the host shows them where every run is a /PLAN or
    # a /CHECK.
    if all("/PLAN" in tail.upper() or "/CHECK" in tail.upper() for tail in tails(case)):
        dos_console = shown_as_host(dos_console)
    if case.mask is not None:
        dos_console = re.sub(case.mask, b"(masked)", dos_console)
    faults = []
    if case.dos_only:
        rc, console, tree = dos_rc, dos_console, dos_tree
    else:
        rc, console = run_host(case, work, host)
        if case.mask is not None:
            console = re.sub(case.mask, b"(masked)", console)
        tree = snapshot(work / "host")
        if dos_rc != rc:
            faults.append(f"  exit code: DOS {dos_rc}, host {rc}")
        if dos_console != console:
            faults.append(f"  console: DOS {dos_console!r}\n           host {console!r}")
        if dos_tree != tree:
            faults.append("  the drive differs (DOS vs host):")
            faults += describe(dos_tree, tree)
    if rc != case.rc:
        faults.append(f"  exit code {rc}, expected {case.rc}")
    if case.free_kb is not None:
        mem = work / "tools" / "MEM.TXT"
        found = MEM_FREE.search(mem.read_bytes()) if mem.exists() else None
        if found is None or not case.free_kb - 10 <= int(found.group(1)) <= case.free_kb:
            faults.append(f"  conventional memory free for the run: {found and found.group(1)!r} KB, "
                          f"expected {case.free_kb} at most")
        after = work / "tools" / "MEMAFTER.TXT"
        left = MEM_FREE.search(after.read_bytes()) if after.exists() else None
        if found is not None and (left is None or left.group(1) != found.group(1)):
            faults.append(f"  conventional memory free after the runs: {left and left.group(1)!r} KB, "
                          f"before them {found.group(1)!r}")
    # An expected report names the drive as {drive}.
    expected_console = None if case.console is None else case.console.replace(b"{drive}", case.drive.encode())
    if expected_console is not None and console != expected_console:
        faults.append(f"  console {console!r}, expected {expected_console!r}")
    if case.expected is not None:
        expected = case.expected(host)
        if tree != expected:
            faults.append("  the drive is not the one expected:")
            faults += describe(tree, expected)
    if case.unchanged and tree != before:
        faults.append("  the drive was changed by a run that must change nothing:")
        faults += describe(tree, before)
    if not reports_error(case, console):
        faults.append(f"  no error report: {console!r}")
    if faults:
        log = work / "dosbox.log"
        if dos_rc not in (0, 255) and log.exists():
            faults.append("  DOSBox log:\n" + log.read_text(errors="replace"))
    return case.name, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--com", required=True, type=Path, help="AREAROLL.COM")
    parser.add_argument("--host", required=True, type=Path, help="the host build's arearoll")
    parser.add_argument("--node", type=Path, help="NODE.COM, for the cases of a node writing during a run")
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the drives for a look")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    if shutil.which("dosbox") is None:
        print("dosbox is not installed; skipping the DOS run")
        return SKIP
    for path in (args.com, args.host):
        if not path.is_file():
            print(f"{path} is missing; build it first")
            return 1
    cases = [c for c in CASES if not args.case or c.name in args.case]

    root = Path(tempfile.mkdtemp(prefix="arearoll-dos-"))
    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            node = args.node.resolve() if args.node else None
            results = list(pool.map(lambda c: check(c, root, args.com.resolve(),
                                                    str(args.host.resolve()), node), cases))
    finally:
        if args.keep:
            print(f"drives kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)

    return report(results, "DOS")


def report(results, platform):
    """Prints each case's result, (name, faults); faults None for a skipped
    case, with the reason in skipped. Returns the exit status."""
    failed = 0
    for name, faults, *skipped in results:
        if faults is None:
            print(f"skip {name}: {skipped[0]}")
            continue
        print(("FAIL " if faults else "ok   ") + name)
        for fault in faults:
            print(fault)
        failed += bool(faults)
    print(f"some {platform} cases fail" if failed else f"every {platform} case passes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
