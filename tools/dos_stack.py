#!/usr/bin/env python3
"""The largest stack use of AREAROLL.COM, from the call graphs that g++ writes
with -fcallgraph-info=su (one .ci file per object).

Each function's frame is what g++ reports for it (its locals, saved registers
and return address); the deepest chain of calls from the entry, summed, plus
what the start-up pushes before it, is the largest use. Interrupts that run on
the program's stack (INT 21h's own return frame, the BIOS's handlers, a TSR's)
come on top.

  dos_stack.py OBJDIR ENTRY ENTRY_BYTES CALLER=TARGET...

Each CALLER=TARGET names a function that calls through a pointer and the
function that the pointer holds (parts of their names); a call through a
pointer that none of them names gives no figure, only a line that says so.
"""
import glob
import os
import re
import sys

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME = re.compile(r'\\n(\d+) bytes \(')
INDIRECT = "__indirect_call"


def key(title):
    """A defined function's node is titled FILE:NAME, a called one NAME; only
    names with internal linkage are kept apart by file."""
    file, sep, name = title.rpartition(":")
    if not sep or "/" not in file:
        return title
    return title if "_GLOBAL__N_" in name or name.startswith("_ZL") else name


def load(objdir):
    frames, calls, labels = {}, {}, {}
    for path in glob.glob(os.path.join(objdir, "*.ci")):
        with open(path, encoding="utf-8", errors="replace") as ci:
            for line in ci:
                m = NODE.match(line)
                if m:
                    frame = FRAME.search(m.group(2))
                    if frame:
                        k = key(m.group(1))
                        frames[k] = int(frame.group(1))
                        labels[k] = m.group(2).split("\\n")[0]
                    continue
                m = EDGE.match(line)
                if m:
                    calls.setdefault(key(m.group(1)), set()).add(key(m.group(2)))
    return frames, calls, labels


def find(frames, labels, part):
    found = [f for f in frames if part in f or part in labels.get(f, "")]
    if len(found) != 1:
        raise SystemExit(f"dos_stack: {part} names {len(found)} functions")
    return found[0]


def largest(objdir, entry, entry_bytes, pairs=()):
    """The largest stack use from entry, in bytes, and its chain of names;
    SystemExit with a message where there is no figure."""
    frames, calls, labels = load(objdir)
    hooks = {}
    for pair in pairs:
        caller, _, target = pair.partition("=")
        hooks.setdefault(find(frames, labels, caller), []).append(find(frames, labels, target))
    for f, targets in calls.items():
        if INDIRECT in targets and f not in hooks:
            raise SystemExit(f"dos_stack: {labels.get(f, f)} calls through a pointer that is not named")

    def targets(f):
        for t in calls.get(f, ()):
            yield from (hooks.get(f, []) if t == INDIRECT else [t])

    # Only functions that can reach themselves make the chain's history count.
    def reaches_itself(f):
        seen, todo = set(), list(targets(f))
        while todo:
            g = todo.pop()
            if g == f:
                return True
            if g not in seen:
                seen.add(g)
                todo.extend(targets(g))
        return False

    cyclic = {f for f in set(frames) | set(calls) if reaches_itself(f)}
    hook_targets = {t for ts in hooks.values() for t in ts}

    # A hook, called once per run, may come back into the chain that called
    # it once: a flag in its caller stops anything more. So a function stands
    # a second time on a chain of calls only below a hook that was called
    # after its first time, and a hook stands once.
    stack, memo = [], {}

    def deepest(f):
        if f in stack:
            first = stack.index(f)
            if f in hook_targets or stack.count(f) > 1 or not any(g in hook_targets for g in stack[first:]):
                return 0, []
        context = (f, tuple(g for g in stack if g in cyclic))
        if context in memo:
            return memo[context]
        stack.append(f)
        best, chain = 0, []
        for target in targets(f):
            depth, sub = deepest(target)
            if depth > best:
                best, chain = depth, sub
        stack.pop()
        memo[context] = (frames.get(f, 0) + best, [f] + chain)
        return memo[context]

    if entry not in frames:
        raise SystemExit(f"dos_stack: no call graph for {entry} in {objdir}")
    depth, chain = deepest(entry)
    return depth + entry_bytes, [labels.get(f, f).split("(")[0].split(" ")[-1] for f in chain]


def main():
    depth, names = largest(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    print(f"largest stack use: {depth} bytes ({' > '.join(names)})")


if __name__ == "__main__":
    # A report, never a reason for the build to fail.
    try:
        main()
    except SystemExit as e:
        if e.code not in (None, 0):
            print(e.code if isinstance(e.code, str) else f"dos_stack: exit {e.code}")
