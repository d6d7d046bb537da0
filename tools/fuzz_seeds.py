#!/usr/bin/env python3
"""Seed inputs for the console fuzz target, taken from the tests: every console line a test of the
given board sends (the first string argument of reply(), exchange(), command(), send() and their
kin), a few lines to an input, in the order each test file has them.

    fuzz_seeds.py TESTS_DIR BOARD OUT_DIR

An input is the mode byte of tests/fuzz/console_fuzz.h followed by the lines; the inputs of a file
alternate between machine mode (0) and human mode (1). OUT_DIR is emptied first.
"""
import hashlib
import os
import re
import sys

CALL = re.compile(
    r'\b(?:reply|exchange|command|command_lines|command_all|send|line|type)\(\s*"((?:\\.|[^"\\])*)"')
LINES_PER_INPUT = 6
# Folders whose tests talk to another board, or to no console.
FLOAT_ONLY = {"floatctl", "float", "devices"}
BENCH_ONLY = {"adv"}


def folders_for(board, tests_dir):
    names = sorted(d for d in os.listdir(tests_dir) if os.path.isdir(os.path.join(tests_dir, d)))
    if board == "dralo3":
        return [d for d in names if d in FLOAT_ONLY]
    wanted = [d for d in names if d not in FLOAT_ONLY and d not in BENCH_ONLY]
    if board == "lumbo":
        wanted += sorted(BENCH_ONLY)
    return wanted


def unescape(text):
    out = bytearray()
    i = 0
    simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8}
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out += c.encode("utf-8")
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            j = i + 2
            while j < len(text) and j < i + 4 and text[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(text[i + 2:j] or "0", 16) & 0xFF)
            i = j
        elif n in simple:
            out.append(simple[n])
            i += 2
        else:
            out += n.encode("utf-8")
            i += 2
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tests_dir, board, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    seen = set()
    for folder in folders_for(board, tests_dir):
        base = os.path.join(tests_dir, folder)
        for source in sorted(f for f in os.listdir(base) if f.endswith((".cpp", ".h"))):
            with open(os.path.join(base, source), encoding="utf-8") as f:
                lines = [unescape(m.group(1)) for m in CALL.finditer(f.read())]
            lines = [l if l.endswith((b"\r", b"\n")) else l + b"\r" for l in lines if l]
            for k in range(0, len(lines), LINES_PER_INPUT):
                mode = bytes([(k // LINES_PER_INPUT) % 2])
                data = mode + b"".join(lines[k:k + LINES_PER_INPUT])
                if data in seen:
                    continue
                seen.add(data)
                digest = hashlib.sha1(data).hexdigest()[:10]
                stem = os.path.splitext(source)[0]
                with open(os.path.join(out_dir, f"{folder}-{stem}-{digest}"), "wb") as out:
                    out.write(data)


if __name__ == "__main__":
    main()
