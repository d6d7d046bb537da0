#!/usr/bin/env python3
"""Compares the stack each case of the benchmark used under QEMU with the bound tools/stack_use.py
gives for the same call, and prints their ratio. Usage: compare.py BUILD_DIR < qemu-output"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import stack_use as su  # noqa: E402


def main():
    build = sys.argv[1]
    measured = {}
    for line in sys.stdin:
        m = re.match(r"m4 case=(\S+) used=(\d+)", line)
        if m:
            measured[m.group(1)] = int(m.group(2))
    if not measured:
        print("compare.py: no result from the Cortex-M4F program")
        return 1
    tools = {"objdump": "arm-none-eabi-objdump", "cxxfilt": "arm-none-eabi-c++filt", "root": ROOT}
    with open(os.path.join(ROOT, "platform", "tm4c", "stack_annotations.txt")) as fh:
        notes = su.parse_annotations(fh.read())
    image = su.load_image(build, tools)
    analysis = su.Analysis(image.program, notes)
    analysis.run()
    by_name = {f.name: k for k, f in image.program.funcs.items()}

    print("C library calls on the Cortex-M4F: the stack each used under QEMU (a painted stack) and")
    print("the bound tools/stack_use.py gives for the same call (its frames read from the code).\n")
    print(f"{'call':24s} {'measured':>9s} {'bound':>7s} {'bound/measured':>15s}")
    worst, bad = None, False
    for name, used in measured.items():
        bound = analysis.cost.get(by_name.get(name))
        if bound is None:
            print(f"{name[5:]:24s} {used:9d}   (not in the analysis)")
            bad = True
            continue
        ratio = bound / used if used else float("inf")
        print(f"{name[5:]:24s} {used:9d} {bound:7d} {ratio:15.2f}")
        if used > bound:
            bad = True
        worst = ratio if worst is None else min(worst, ratio)
    verdict = "A BOUND FAILS" if bad else "every bound holds"
    print(f"\nlowest bound/measured: {worst:.2f} ({verdict})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
