#!/usr/bin/env python3
"""Checks the firmware's include structure against the layer table of docs/architecture.md.

A module is a header and its source (core/sleep.h + core/sleep.cpp). Each module belongs to one
layer; it may include modules of its own layer or below, and no include cycle may join modules.
Prints every upward include, every cycle and every module missing from the table; exits 1 if any.
"""
import os
import re
import sys

FIRMWARE_DIRS = ["core", "state", "measure", "records", "cmd", "config", "files", "instruments",
                 "board", "qa", "float", "adv"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROW = re.compile(r"^\|\s*(\d+)\s+([^|]+?)\s*\|(.*)\|\s*$")


def read_table(doc):
    layers, names = {}, {}
    for line in open(doc, encoding="utf-8"):
        m = ROW.match(line)
        if not m:
            continue
        level, name = int(m.group(1)), m.group(2).strip()
        names[level] = name
        for module in re.findall(r"`([A-Za-z0-9_/]+)`", m.group(3)):
            if module in layers:
                sys.exit(f"{doc}: module {module} is listed twice")
            layers[module] = level
    return layers, names


def find_modules(root):
    modules = {}
    for d in FIRMWARE_DIRS:
        path = os.path.join(root, d)
        if not os.path.isdir(path):
            continue
        for f in sorted(os.listdir(path)):
            if f.endswith((".h", ".cpp")):
                modules.setdefault(f"{d}/{f.rsplit('.', 1)[0]}", []).append(os.path.join(d, f))
    return modules


def include_graph(root, modules):
    edges = {m: set() for m in modules}
    for m, files in modules.items():
        for f in files:
            for line in open(os.path.join(root, f), encoding="utf-8"):
                inc = INCLUDE.match(line)
                if inc:
                    target = inc.group(1).rsplit(".", 1)[0]
                    if target in modules and target != m:
                        edges[m].add(target)
    return edges


def cycles(edges):
    """Strongly connected components of more than one module (Tarjan, iterative)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges[w]))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == v:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return result


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    layers, names = read_table(os.path.join(root, "docs", "architecture.md"))
    modules = find_modules(root)
    edges = include_graph(root, modules)
    problems = 0
    for m in sorted(modules):
        if m not in layers:
            print(f"not in the layer table: {m}")
            problems += 1
    for m in sorted(layers):
        if m not in modules:
            print(f"in the layer table but not in the tree: {m}")
            problems += 1
    upward = 0
    for m in sorted(edges):
        for t in sorted(edges[m]):
            if m in layers and t in layers and layers[t] > layers[m]:
                print(f"upward include: {m} ({names[layers[m]]}) includes {t} ({names[layers[t]]})")
                upward += 1
    comps = cycles(edges)
    in_cycles = sum(len(c) for c in comps)
    for c in comps:
        print("include cycle: " + " ".join(c))
    print(f"{len(modules)} modules, {upward} upward includes, {in_cycles} modules in include cycles")
    return 1 if problems or upward or in_cycles else 0


if __name__ == "__main__":
    sys.exit(main())
