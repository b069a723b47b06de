#!/usr/bin/env python3
"""Puts the images of AREAROLL.COM into one MZ file, and writes its room.

  dos_image.py COM ROOM ENTRY_BYTES DIR...

Each DIR holds one image, linked by platform/dos/dos.ld: IMAGE.bin (its code
from offset 0, then its data's image), IMAGE.map (the link map) and the call
graph of its link (*.ci, for tools/dos_stack.py); the image's name is the
folder's. The images follow each other in the file on paragraphs, in the
order given, behind a 32-byte header without relocations; DOS enters the
last at its offset 0, and each image's table dos_images gets the code
segments of all, counted from the PSP's, for DosHandOver (start-dos.S). The header asks DOS for just the memory that
the largest image needs, its data segment whole, and no more.

ROOM gets one line per segment, "code|data|stack NAME USED LIMIT" in bytes,
and a last line "load BYTES": the memory the program holds, its PSP with.
The build fails, and COM is not written, when a code segment has less than
kCodeSpare bytes free, or when the stack cannot be measured.
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dos_stack  # noqa: E402

PARAGRAPH = 16
PAGE = 512
SEGMENT = 0x10000
HEADER_BYTES = 0x20
PSP_BYTES = 0x100
SEGMENT_TOP = 0xFFF0  # the stack pointer that each start-up sets
DATA_START = 0x10  # the first data offset (dos.ld)
STACK_RESERVE = 0x2000  # the least stack the linker leaves (dos.ld)
CODE_SPARE = 4096  # the least room that a code segment keeps
ENTRY = "DosMain"


def symbols(map_path, names):
    text = open(map_path, encoding="utf-8", errors="replace").read()
    found = {}
    for name in names:
        m = re.search(r"^ +0x([0-9a-f]+) +" + re.escape(name) + r"( = |$)", text, re.M)
        if not m:
            raise SystemExit(f"dos_image: {name} is not in {map_path}")
        found[name] = int(m.group(1), 16)
    return found


def paragraphs(n):
    return (n + PARAGRAPH - 1) // PARAGRAPH


def main():
    com, room, entry_bytes, dirs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    images = []
    offset = 0  # from the start of the load module, right after the PSP
    for folder in dirs:
        name = os.path.basename(os.path.normpath(folder))
        body = open(os.path.join(folder, name + ".bin"), "rb").read()
        s = symbols(os.path.join(folder, name + ".map"),
                    ["_start", "__text_end", "__bss_end", "__data_paragraph", "dos_images", "dos_images_end"])
        if s["_start"] != 0:
            raise SystemExit(f"dos_image: {name} does not start at offset 0")
        try:
            stack, chain = dos_stack.largest(folder, ENTRY, entry_bytes)
        except SystemExit as e:
            raise SystemExit(f"dos_image: no stack figure for {name}: {e.code}")
        images.append({"name": name, "body": body, "offset": offset, "stack": stack, "chain": chain, **s})
        offset += paragraphs(len(body)) * PARAGRAPH
    load_bytes = offset

    # Each image's table of the images' code segments, for DosHandOver.
    table = struct.pack(f"<{len(images)}H", *(PSP_BYTES // PARAGRAPH + i["offset"] // PARAGRAPH for i in images))
    for i in images:
        at = i["dos_images"]
        if i["dos_images_end"] - at < len(table):
            raise SystemExit(f"dos_image: {i['name']} has room for fewer than {len(images)} images")
        i["body"] = i["body"][:at] + table + i["body"][at + len(table):]

    # Each image's data segment ends 64 KB past its start; the program needs
    # memory up to the last such end.
    top = max(i["offset"] + i["__data_paragraph"] * PARAGRAPH + SEGMENT for i in images)
    extra = paragraphs(top - load_bytes)
    held = PSP_BYTES + load_bytes + extra * PARAGRAPH
    entered = images[-1]
    exe_bytes = HEADER_BYTES + load_bytes
    header = struct.pack(
        "<2s13H",
        b"MZ",
        exe_bytes % PAGE,  # bytes in the last page
        (exe_bytes + PAGE - 1) // PAGE,  # 512-byte pages
        0,  # relocations
        HEADER_BYTES // PARAGRAPH,  # header paragraphs
        extra,  # memory past the load module, the least
        extra,  # and the most: the program holds no more than it needs
        entered["offset"] // PARAGRAPH + entered["__data_paragraph"],  # SS
        SEGMENT_TOP,  # SP
        0,  # checksum, unused
        0,  # IP: the start-up
        entered["offset"] // PARAGRAPH,  # CS
        0x1C,  # where relocations would be
        0,  # overlay
    )
    header += bytes(HEADER_BYTES - len(header))

    lines, short = [], []
    for i in images:
        code = i["__text_end"]
        lines.append(f"code {i['name']} {code} {SEGMENT}")
        lines.append(f"data {i['name']} {i['__bss_end'] - DATA_START} {SEGMENT_TOP - DATA_START - STACK_RESERVE}")
        lines.append(f"stack {i['name']} {i['stack']} {SEGMENT_TOP - i['__bss_end']}")
        if SEGMENT - code < CODE_SPARE:
            short.append(f"{i['name']} has {SEGMENT - code} bytes of code free, fewer than {CODE_SPARE}")
    lines.append(f"load {held}")
    with open(room, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")

    if os.path.exists(com):
        os.remove(com)
    if short:
        raise SystemExit("AREAROLL.COM: " + "; ".join(short) + f" (see {room})")
    with open(com, "wb") as out:
        out.write(header)
        for i in images:
            out.write(i["body"] + bytes(paragraphs(len(i["body"])) * PARAGRAPH - len(i["body"])))
    for i in images:
        print(f"AREAROLL.COM {i['name']}: {i['__text_end']} bytes of code, "
              f"{i['__bss_end'] - DATA_START} of data with .bss, largest stack use {i['stack']} bytes "
              f"({' > '.join(i['chain'])})")
    print(f"AREAROLL.COM: {exe_bytes} bytes; it holds {held} bytes of memory")


if __name__ == "__main__":
    main()
