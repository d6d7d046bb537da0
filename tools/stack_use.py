#!/usr/bin/env python3
"""Worst-case stack depth, flash and RAM of a chip image.

Reads a chip-image build directory (velso_board.elf, velso_board.map and the compiler's call-graph
files *.ci, written by -fcallgraph-info=su beside each object) and prints:

  - flash and RAM use against the chip's memory (from the map file's memory configuration);
  - the worst-case stack: the deepest foreground path from the reset entry and, on top of it, the
    deepest handler chain of every interrupt priority level that can preempt it (each with its
    exception frame), function by function with their frames;
  - what the figure rests on: the calls through pointers on the paths and how their targets were
    found, the library frames read from the code, the goals of the image's budget.

Frames of firmware functions come from the compiler. The C library (newlib, libgcc) has no
call-graph files: its frames and calls are read from the image's disassembly (every push, vpush and
sp decrement of a function summed: an upper bound of its frame), and the annotation file may set a
larger documented figure for a library call's whole subtree. The same reading of the firmware's own
functions is checked against the compiler's figures, and the larger of the two is used (the
compiler leaves out the register arguments a variadic function stores on the stack).

Calls through pointers are resolved from the image: a function may call the functions whose
addresses its own code takes or holds in the tables (data objects) it reads, and those its direct
callers take or hold (what they may pass it); with neither, every address-taken function. The
annotation file names the targets where this is too wide or too narrow (a hook set at run time).
Every firmware function of the image must be reached, else a call was missed. Recursion and
dynamic frames fail the check unless the annotation file bounds them.

Usage: stack_use.py BUILD_DIR... [--annotations FILE] [--goal-stack BYTES] [--goal-flash PCT]
                    [--goal-ram PCT] [--report FILE] [--check]

The goals default to those the build wrote in BUILD_DIR/image_budget.txt. Without --check the exit
status is 1 only when an image does not fit its chip; with --check also when a goal is missed or the
analysis is incomplete (unbounded recursion, a dynamic frame, a missed call, an annotation that
matches nothing in any of the images given).
"""

import argparse
import bisect
import os
import re
import struct
import subprocess
import sys
from dataclasses import dataclass, field

# ARMv7-M exception entry with the FPU's lazy stacking on: 8 basic words, 18 floating-point words
# (S0-S15, FPSCR, a reserved word) and up to 4 bytes of alignment padding.
EXCEPTION_FRAME = 8 * 4 + 18 * 4 + 4

# Vector numbers of the exceptions with a fixed priority, more urgent than any configurable one.
FIXED_PRIORITY = {2: -2, 3: -1}  # NMI, hard fault

INDIRECT = "__indirect_call"


# ---------------------------------------------------------------------------------------------
# The program as the analysis sees it


@dataclass
class Func:
    key: str  # unique: an address for image functions, a title for synthetic programs
    name: str  # for people
    where: str = ""  # source file:line, or the library member
    frame: int = 0
    dynamic: bool = False  # frame not known at compile time
    library: bool = False  # frame measured from the image's code, not the compiler
    calls: set = field(default_factory=set)  # keys of direct callees
    indirect_sites: list = field(default_factory=list)  # locations of indirect calls
    takes: set = field(default_factory=set)  # keys of functions whose address the code takes
    reads: set = field(default_factory=set)  # names of data tables the code refers to


@dataclass
class Program:
    funcs: dict  # key -> Func
    tables: dict  # data table name -> set of function keys it holds
    address_taken: set  # every function whose address the image takes (outside the vectors)
    # Roots: (vector number, function key); vector 1 is the reset entry.
    vectors: list = field(default_factory=list)


@dataclass
class Annotations:
    calls: dict = field(default_factory=dict)  # func name -> (list of target entries, reason)
    frames: dict = field(default_factory=dict)  # func name -> (bytes, reason)
    recursion: dict = field(default_factory=dict)  # func name -> (depth, reason)
    library: dict = field(default_factory=dict)  # func name -> (bytes, reason)
    priority: dict = field(default_factory=dict)  # handler name or '*' -> (level, reason)
    used: set = field(default_factory=set)  # (kind, name) of entries that matched


def parse_annotations(text, origin="annotations"):
    """One entry a line: KIND NAME ARGS... -- REASON. Lines starting with # are comments."""
    notes = Annotations()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        body, sep, reason = line.partition(" -- ")
        where = f"{origin}:{number}"
        if not sep or not reason.strip():
            raise ValueError(f"{where}: every entry needs ' -- ' and its reason")
        words = body.split()
        if len(words) < 3:
            raise ValueError(f"{where}: expected KIND NAME VALUE")
        kind, name, args = words[0], words[1], words[2:]
        reason = reason.strip()
        table = {
            "calls": notes.calls,
            "frame": notes.frames,
            "recursion": notes.recursion,
            "library": notes.library,
            "priority": notes.priority,
        }.get(kind)
        if table is None:
            raise ValueError(f"{where}: unknown kind '{kind}'")
        if name in table:
            raise ValueError(f"{where}: '{kind} {name}' given twice")
        if kind == "calls":
            if args[0] != "->" or len(args) < 2:
                raise ValueError(f"{where}: expected 'calls NAME -> TARGET...'")
            table[name] = (args[1:], reason)
            continue
        if len(args) != 1 or not re.fullmatch(r"-?\d+", args[0]):
            raise ValueError(f"{where}: expected one number after '{kind} {name}'")
        value = int(args[0])
        if kind != "priority" and value < (1 if kind == "recursion" else 0):
            raise ValueError(f"{where}: '{kind} {name}' needs a positive number")
        table[name] = (value, reason)
    return notes


# ---------------------------------------------------------------------------------------------
# The compiler's call-graph files

_NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
_EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"(?: label: "([^"]*)")?')
_FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")


@dataclass
class CiFunc:
    title: str
    label: str
    where: str
    frame: int
    qualifier: str  # static, dynamic, dynamic,bounded
    calls: list = field(default_factory=list)  # (target title, location)


def parse_ci(text):
    """The functions defined in one .ci file (those with a frame) and their calls."""
    defined = {}
    edges = []
    for line in text.splitlines():
        m = _NODE.match(line)
        if m:
            title, label = m.groups()
            f = _FRAME.search(label)
            if f:
                parts = label.split("\\n")
                defined[title] = CiFunc(
                    title, parts[0], parts[1] if len(parts) > 2 else "", int(f.group(1)), f.group(2)
                )
            continue
        m = _EDGE.match(line)
        if m:
            edges.append((m.group(1), m.group(2), m.group(3) or ""))
    for src, dst, loc in edges:
        if src in defined:
            defined[src].calls.append((dst, loc))
    return defined


def program_from_ci(texts):
    """A program of .ci files alone (no image): keys are the titles, tables and address-taken
    sets are empty. The tests build their synthetic programs this way."""
    funcs = {}
    for text in texts:
        for title, c in parse_ci(text).items():
            f = funcs.get(title)
            if f is None:
                f = funcs[title] = Func(title, title, c.where)
            _merge_ci(f, c, lambda t: [t])
    return Program(funcs, {}, set())


def _merge_ci(f, c, resolve):
    """Adds a .ci definition to a function (inline functions are defined in several files)."""
    f.frame = max(f.frame, c.frame)
    f.dynamic = f.dynamic or c.qualifier != "static"
    for target, loc in c.calls:
        if target == INDIRECT:
            f.indirect_sites.append(loc)
        else:
            f.calls.update(resolve(target))


# ---------------------------------------------------------------------------------------------
# The image: ELF sections and symbols, the map file, the disassembly


@dataclass
class Section:
    name: str
    addr: int
    size: int
    flags: int
    kind: int
    data: bytes


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    kind: int  # STT_*
    bind: int


STT_OBJECT, STT_FUNC = 1, 2
SHT_NOBITS = 8
SHF_WRITE, SHF_ALLOC = 0x1, 0x2


def read_elf(path):
    with open(path, "rb") as fh:
        blob = fh.read()
    if blob[:4] != b"\x7fELF" or blob[4] != 1 or blob[5] != 1:
        raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
    shoff, = struct.unpack_from("<I", blob, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", blob, 0x2E)
    raw = [struct.unpack_from("<IIIIIIIIII", blob, shoff + i * shentsize) for i in range(shnum)]

    def strings(index):
        off, size = raw[index][4], raw[index][5]
        return blob[off : off + size]

    def cstr(table, off):
        return table[off : table.index(b"\0", off)].decode()

    names = strings(shstrndx)
    sections = []
    for name, kind, flags, addr, off, size, *_ in raw:
        data = b"" if kind == SHT_NOBITS else blob[off : off + size]
        sections.append(Section(cstr(names, name), addr, size, flags, kind, data))
    symbols = []
    for i, (_, kind, _, _, off, size, link, _, _, entsize) in enumerate(raw):
        if kind != 2:  # SHT_SYMTAB
            continue
        table = strings(link)
        for j in range(size // entsize):
            name, value, sz, info, _, shndx = struct.unpack_from("<IIIBBH", blob, off + j * entsize)
            if shndx == 0:
                continue
            symbols.append(Symbol(cstr(table, name), value, sz, info & 0xF, info >> 4))
    return sections, symbols


def parse_map(text):
    """Memory regions {name: (origin, length)} and the address of each function section:
    {(object path, function's symbol): address}."""
    regions = {}
    m = re.search(r"Memory Configuration\n\nName.*\n((?:\S+ +0x.*\n)+)", text)
    if m:
        for line in m.group(1).splitlines():
            name, origin, length = line.split()[:3]
            regions[name] = (int(origin, 16), int(length, 16))
    placed = {}
    for m in re.finditer(
        r"^ \.text\.(?:(?:startup|unlikely|hot|exit)\.)?(\S+)"
        r"\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$",
        text,
        re.MULTILINE,
    ):
        if int(m.group(3), 16):
            placed[(m.group(4), m.group(1))] = int(m.group(2), 16)
    return regions, placed


COND = "(?:eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
_INSN = re.compile(r"^ +([0-9a-f]+):\t(\S+)(?:\t(.*))?$")
_TARGET = re.compile(r"^([0-9a-f]+) <")


def _reglist(text):
    count = 0
    for part in text.strip("{} ").split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = part.split("-")
            count += int(hi[1:]) - int(lo[1:]) + 1
        elif part:
            count += 1
    return count


@dataclass
class Code:
    frame: int = 0
    dynamic: bool = False
    calls: set = field(default_factory=set)  # addresses
    indirect: int = 0
    words: list = field(default_factory=list)  # literal-pool words


def disassemble(objdump, elf, starts):
    """Frames, calls and literal pools of every function of the image, by start address.
    `starts` is the sorted list of function start addresses."""
    out = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", elf], capture_output=True, text=True, check=True
    ).stdout
    codes = {}
    start_set = set(starts)
    current = None
    for line in out.splitlines():
        m = _INSN.match(line)
        if not m:
            continue
        addr = int(m.group(1), 16)
        i = bisect.bisect_right(starts, addr) - 1
        if i < 0:
            continue
        base = starts[i]
        current = codes.setdefault(base, Code())
        op, args = m.group(2), (m.group(3) or "").split("\t@")[0].strip()
        mnem = op.split(".")[0]
        if op == ".word":
            current.words.append(int(args, 16))
            continue
        # Every decrement of sp counts (a conditional one too): an upper bound of the frame.
        if re.fullmatch(f"push{COND}", mnem) or (
            re.fullmatch(f"stmdb{COND}", mnem) and args.startswith("sp!")
        ):
            current.frame += 4 * _reglist(args[args.index("{") :])
        elif re.fullmatch(f"vpush{COND}", mnem) or (
            re.fullmatch(f"vstmdb{COND}", mnem) and args.startswith("sp!")
        ):
            regs = args[args.index("{") :]
            current.frame += (8 if "d" in regs else 4) * _reglist(regs)
        elif mnem.startswith("str") and re.search(r"\[sp, #-(\d+)\]!", args):
            current.frame += int(re.search(r"\[sp, #-(\d+)\]!", args).group(1))
        elif re.fullmatch(f"subw?s?{COND}", mnem) and args.startswith("sp, "):
            n = re.fullmatch(r"sp, (?:sp, )?#(\d+)(?:\s.*)?", args)
            if n:
                current.frame += int(n.group(1))
            else:
                current.dynamic = True
        elif mnem in ("bl", "blx") and _TARGET.match(args):
            current.calls.add(int(_TARGET.match(args).group(1), 16))
        elif mnem in ("blx",) or (mnem.startswith("bx") and args != "lr"):
            current.indirect += 1
        elif re.fullmatch(f"b{COND}", mnem):
            t = _TARGET.match(args)
            if t:
                target = int(t.group(1), 16)
                j = bisect.bisect_right(starts, target) - 1
                if target in start_set and starts[j] != base:
                    current.calls.add(target)  # a tail call
        elif mnem.startswith("ldr") and args.startswith("pc, ") and "[sp]" not in args:
            current.indirect += 1
    return codes


def demangle(cxxfilt, names):
    if not names:
        return {}
    out = subprocess.run(
        [cxxfilt], input="\n".join(names) + "\n", capture_output=True, text=True, check=True
    ).stdout.splitlines()
    return dict(zip(names, out))


def short_name(demangled):
    """A function's name without its parameters: 'f(int) const [clone .part.0]' -> 'f.part.0'."""
    clone = ""
    demangled = demangled.replace("(anonymous namespace)::", "")
    m = re.search(r"((?: \[clone [^\]]+\])+)$", demangled)
    if m:
        clone = "".join(re.findall(r"\[clone ([^\]]+)\]", m.group(1)))
        demangled = demangled[: m.start()]
    depth, cut = 0, len(demangled)
    for i in range(len(demangled) - 1, -1, -1):
        c = demangled[i]
        if c == ")":
            depth += 1
        elif c == "(":
            depth -= 1
            if depth == 0:
                cut = i
                if not demangled[:i].endswith("operator"):
                    break
    if not demangled.endswith(")"):
        cut = len(demangled)  # a data object: no parameters
    return demangled[:cut] + clone


@dataclass
class Image:
    program: Program
    regions: dict
    sections: list
    # Cross-check of the disassembly against the compiler: (name, compiler frame, measured frame)
    frame_checks: list
    stale_objects: list = field(default_factory=list)  # call-graph files newer than their object


def load_image(build, tools):
    """The program of a chip-image build directory."""
    elf = os.path.join(build, "velso_board.elf")
    sections, symbols = read_elf(elf)
    with open(os.path.join(build, "velso_board.map")) as fh:
        regions, placed = parse_map(fh.read())

    # Start address -> the function symbols there (aliases share one). Some of the library's
    # assembly functions carry no size: each function runs to the next one's start.
    by_addr = {}
    for s in symbols:
        if s.kind == STT_FUNC:
            by_addr.setdefault(s.value & ~1, []).append(s)
    starts = sorted(by_addr)
    global_addr = {s.name: s.value & ~1 for s in symbols if s.kind == STT_FUNC and s.bind != 0}
    objects = sorted(
        (s.value, s.size, s.name)
        for s in symbols
        if s.kind == STT_OBJECT and s.size and s.value >= 0
    )
    codes = disassemble(tools["objdump"], elf, starts)
    names = demangle(
        tools["cxxfilt"],
        sorted({s.name for a in starts for s in by_addr[a]} | {o[2] for o in objects}),
    )
    # Data objects by their short names (tables of one name in several files are taken together).
    objects = [(start, size, short_name(names.get(n, n))) for start, size, n in objects]

    # The compiler's files: each .ci sits beside its object; the map places the object's
    # function sections.
    ci_funcs = {}  # address -> list of CiFunc
    stale = []  # objects whose .ci is newer: their last compile failed
    title_addr = {}
    for root, _, files in os.walk(build):
        for name in files:
            if not name.endswith(".ci"):
                continue
            path = os.path.join(root, name)
            obj = os.path.relpath(path[:-3] + ".obj", build)
            obj_path = os.path.join(build, obj)
            if os.path.exists(obj_path) and os.path.getmtime(path) > os.path.getmtime(obj_path):
                stale.append(obj)
            with open(path) as fh:
                defined = parse_ci(fh.read())
            for title, c in defined.items():
                asm = title.rsplit(":", 1)[-1]  # a local function's title starts with its file
                addr = placed.get((obj, asm))
                if addr is None:
                    continue  # not in the image (inlined everywhere or collected)
                ci_funcs.setdefault(addr, []).append(c)
                title_addr[title] = addr

    def resolve(target):
        a = title_addr.get(target)
        if a is None:
            a = global_addr.get(target)
        return [a] if a in by_addr else []

    funcs = {}
    frame_checks = []
    for addr in starts:
        code = codes.get(addr, Code())
        cis = ci_funcs.get(addr)
        # Of aliases (a weak handler bound to the default one), the name of the defined function;
        # else a global name before a local one.
        defined = {c.title.rsplit(":", 1)[-1] for c in cis or ()}
        sym = min(by_addr[addr], key=lambda s: (s.name not in defined, s.bind == 0, len(s.name)))
        f = Func(addr, short_name(names.get(sym.name, sym.name)))
        if cis:
            for c in cis:
                _merge_ci(f, c, resolve)
            if cis[0].where:
                f.where = os.path.relpath(cis[0].where.rsplit(":", 1)[0], tools["root"])
            frame_checks.append((f.name, f.frame, code.frame))
            # The compiler's figure leaves out the 16 bytes in which a variadic function stores
            # its register arguments; the code has them.
            f.frame = max(f.frame, code.frame)
        else:
            f.library = True
            f.frame, f.dynamic = code.frame, code.dynamic
            f.calls = {t for t in code.calls if t in by_addr}
            f.indirect_sites = ["(image code)"] * code.indirect
        funcs[addr] = f
        for w in code.words:
            target = w & ~1
            if w & 1 and target in by_addr:
                f.takes.add(target)
            else:
                t = _object_at(objects, w)
                if t:
                    f.reads.add(t)

    # Tables: the function addresses held in data (constants and initialised data).
    tables = {}
    taken = set()
    vectors = []
    for sec in sections:
        if not sec.flags & SHF_ALLOC or sec.kind == SHT_NOBITS or sec.flags & 0x4:
            continue
        for off in range(0, len(sec.data) - 3, 4):
            (w,) = struct.unpack_from("<I", sec.data, off)
            target = w & ~1
            if not (w & 1 and target in by_addr):
                continue
            if sec.name == ".isr_vector":
                vectors.append((off // 4, target))
                continue
            where = _object_at(objects, sec.addr + off) or sec.name
            tables.setdefault(where, set()).add(target)
            taken.add(target)
    for sec in sections:
        if sec.name == ".init_arrays" and sec.name not in tables:
            tables[sec.name] = set()
    for f in funcs.values():
        taken |= f.takes
    program = Program(funcs, tables, taken, vectors)
    return Image(program, regions, sections, frame_checks, sorted(stale))


def _object_at(objects, addr):
    i = bisect.bisect_right(objects, (addr, float("inf"), "")) - 1
    if i >= 0:
        start, size, name = objects[i]
        if start <= addr < start + size:
            return name
    return None


# ---------------------------------------------------------------------------------------------
# The analysis


@dataclass
class Part:
    title: str
    total: int
    path: list  # [Step], outermost first
    frame_bytes: int = 0  # the exception frame, for interrupt levels


@dataclass
class Step:
    key: object
    frame: int  # the stack this step adds
    note: str = ""


@dataclass
class Result:
    foreground: Part
    levels: list  # [Part] of the interrupt levels, least urgent first
    total: int
    problems: list
    resolutions: dict  # caller key -> (how, set of target keys)
    library_figures: list  # [(key, measured, annotated)] annotated library figures on the paths
    unbounded: bool


NEG = float("-inf")


class Analysis:
    def __init__(self, program, notes):
        self.p = program
        self.notes = notes
        self.problems = []
        self.by_name = {}
        for f in program.funcs.values():
            self.by_name.setdefault(f.name, []).append(f.key)
        self.resolutions = {}
        self.library_figures = {}
        self.unbounded = False
        self.callers = {}
        for f in program.funcs.values():
            for c in f.calls:
                self.callers.setdefault(c, set()).add(f.key)

    # -- annotations

    def lookup(self, name, kind):
        keys = self.by_name.get(name, [])
        if keys:
            self.notes.used.add((kind, name))
        return keys

    def note_for(self, table, kind, key):
        name = self.p.funcs[key].name
        if name in table:
            self.notes.used.add((kind, name))
            return table[name]
        return None

    # -- indirect calls

    def held(self, f):
        """The functions whose addresses f's code takes or holds in the tables it reads."""
        out = set(f.takes)
        for t in f.reads:
            out |= self.p.tables.get(t, set())
        return out

    def passed(self, key):
        """What the direct callers of `key` may pass it: the functions they hold."""
        out = set()
        for caller in self.callers.get(key, ()):
            out |= self.held(self.p.funcs[caller])
        return out

    def chosen_by(self, key):
        """The functions `key` and the functions it calls (directly or through a pointer) hold:
        what a dispatcher and its selectors may choose."""
        f = self.p.funcs[key]
        out = self.held(f)
        for k in f.calls | (self.targets_of(key) if f.indirect_sites else set()):
            out |= self.held(self.p.funcs[k])
        return out

    def targets_of(self, key):
        """The functions an indirect call in `key` may reach, and how that was decided."""
        if key in self.resolutions:
            return self.resolutions[key][1]
        f = self.p.funcs[key]
        self.resolutions[key] = ("being resolved", set())  # a resolution that reaches itself
        note = self.note_for(self.notes.calls, "calls", key)
        if note:
            targets, removed = set(), set()
            for entry in note[0]:
                if entry.startswith("-"):
                    removed |= set(self.lookup(entry[1:], "target"))
                else:
                    targets |= self.entry_targets(entry, f)
            targets -= removed
            how = "annotated: " + " ".join(note[0])
        else:
            own, passed = self.held(f), self.passed(key)
            targets = own | passed
            how = {
                (True, True): "its own and its callers' tables and addresses",
                (True, False): "its own tables and addresses",
                (False, True): "its callers' tables and addresses",
            }.get((bool(own), bool(passed)))
            if not targets:
                targets, how = set(self.p.address_taken), "unresolved: every address-taken function"
        self.resolutions[key] = (how, targets)
        return targets

    def entry_targets(self, entry, f):
        kind, _, name = entry.partition(":")
        if not name:
            kind, name = "", entry
        if kind == "table":
            if name not in self.p.tables:
                self.problems.append(f"annotation 'calls {f.name}': no table '{name}' in the image")
            return set(self.p.tables.get(name, ()))
        if entry == "none":
            return set()
        keys = self.lookup(name, kind or "target")
        if not keys and kind:
            self.problems.append(f"annotation 'calls {f.name}': no function '{name}'")
        if kind == "passed-to":
            return set().union(*(self.passed(k) for k in keys))
        if kind == "taken-in":
            return set().union(*(self.p.funcs[k].takes for k in keys))
        if kind == "chosen-by":
            return set().union(*(self.chosen_by(k) for k in keys))
        if kind:
            self.problems.append(f"annotation 'calls {f.name}': unknown target '{entry}'")
        return set(keys)

    # -- frames

    def frame(self, key):
        if key in self._frames:
            return self._frames[key]
        f = self.p.funcs[key]
        note = self.note_for(self.notes.frames, "frame", key)
        value = f.frame
        if note:
            value = note[0]
        elif f.dynamic:
            self.problems.append(
                f"{f.name} ({f.where or 'library'}): frame of dynamic size ({f.frame} bytes fixed "
                "part); bound it with a 'frame' annotation"
            )
        self._frames[key] = value
        return value

    # -- the walk

    def run(self):
        p = self.p
        self._frames = {}
        # The call graph of what the roots reach (indirect calls resolved on the way).
        roots = [k for _, k in p.vectors]
        if not p.vectors:  # a synthetic program: its roots are the functions nobody calls
            roots = sorted(
                (k for k in p.funcs if k not in self.callers and k not in p.address_taken), key=str
            )
        self.graph = {}
        todo = list(roots)
        while todo:
            k = todo.pop()
            if k in self.graph:
                continue
            f = p.funcs[k]
            out = set(f.calls)
            if f.indirect_sites:
                out |= self.targets_of(k)
            self.graph[k] = {w for w in out if w in p.funcs}
            todo.extend(self.graph[k])
        self.cost = {}  # key -> deepest stack from this function's entry
        self.steps = {}  # key -> (steps inside its component, the function it leaves to)
        for comp in _components(self.graph):
            self._comp(comp)

        reset = [k for v, k in p.vectors if v == 1] if p.vectors else roots
        fg = self.part("foreground (from the reset entry)", reset)

        # Interrupt levels: fixed priorities for NMI and the hard fault; configurable ones from
        # the annotations, else each handler its own level (any may preempt any other).
        levels = {}
        for vector, key in p.vectors:
            if vector == 1:
                continue
            name = p.funcs[key].name
            if vector in FIXED_PRIORITY:
                level = (FIXED_PRIORITY[vector], "NMI" if vector == 2 else "hard fault")
            elif name in self.notes.priority or "*" in self.notes.priority:
                which = name if name in self.notes.priority else "*"
                self.notes.used.add(("priority", which))
                value = self.notes.priority[which][0]
                level = (value, f"interrupts at priority {value}")
            else:
                level = (1 << 20, name)  # its own level, below every annotated one
            levels.setdefault(level, set()).add(key)
        parts = []
        for level in sorted(levels, reverse=True):  # least urgent first
            keys = levels[level]
            names = ", ".join(sorted({p.funcs[k].name for k in keys}))
            part = self.part(f"{level[1]} ({names})" if len(keys) > 1 else level[1], keys)
            part.frame_bytes = EXCEPTION_FRAME
            part.total += EXCEPTION_FRAME
            parts.append(part)
        total = fg.total + sum(x.total for x in parts)
        if p.vectors:
            self.check_reach()
        on_paths = {s.key for part in [fg] + parts for s in part.path}
        figures = sorted(
            ((k, m, a) for k, (m, a) in self.library_figures.items() if k in on_paths),
            key=lambda t: p.funcs[t[0]].name,
        )
        return Result(fg, parts, total, self.problems, self.resolutions, figures, self.unbounded)

    def check_reach(self):
        """Every firmware function of the image should be reached: the linker keeps only what is
        referred to, so one that is not reached is referred to by a call the analysis missed
        (a pointer stored at run time, say). Functions only the unreached parts of the C library
        refer to (the system calls of its streams) are left out."""
        p = self.p
        referrers = {}
        for f in p.funcs.values():
            for k in f.calls | self.held(f):
                referrers.setdefault(k, set()).add(f.key)
        missed = []
        for k, f in p.funcs.items():
            if f.library or k in self.graph:
                continue
            refs = referrers.get(k, set())
            if refs and all(p.funcs[r].library and r not in self.graph for r in refs):
                continue
            missed.append(f.name)
        if missed:
            shown = ", ".join(sorted(missed)[:8]) + (" ..." if len(missed) > 8 else "")
            self.problems.append(
                f"{len(missed)} firmware functions of the image are reached by no call the "
                f"analysis sees: {shown}; name the calls that reach them in an annotation"
            )

    def part(self, title, roots):
        roots = sorted(roots, key=str)
        if not roots:
            return Part(title, 0, [])
        best = max(roots, key=lambda r: self.cost[r])
        return Part(title, self.cost[best], self.path_from(best))

    def path_from(self, key):
        path = []
        while key is not None:
            inside, key = self.steps[key]
            path.extend(inside)
        return path

    def _exit(self, key, members):
        """The deepest callee outside the component."""
        best, via = 0, None
        for w in sorted(self.graph[key], key=str):
            if w not in members and (via is None or self.cost[w] > best):
                best, via = self.cost[w], w
        return best, via

    def _comp(self, comp):
        graph, p = self.graph, self.p
        members = set(comp)
        if len(comp) == 1 and comp[0] not in graph[comp[0]]:
            k = comp[0]
            below, via = self._exit(k, members)
            measured = self.frame(k) + below
            fixed = None
            if p.funcs[k].library:
                note = self.note_for(self.notes.library, "library", k)
                fixed = note[0] if note else None
            if fixed is not None and fixed >= measured:
                # An annotated library figure stands for the whole call.
                self.library_figures[k] = (measured, fixed)
                self.cost[k] = fixed
                self.steps[k] = ([Step(k, fixed, "annotated figure for the whole call")], None)
                return
            if fixed is not None:
                self.library_figures[k] = (measured, fixed)
                self.problems.append(
                    f"annotation 'library {p.funcs[k].name} {fixed}': the image's code measures "
                    f"{measured} bytes"
                )
            self.cost[k] = measured
            self.steps[k] = ([Step(k, self.frame(k))], via)
            return
        self._cycle(comp, members)

    def _cycle(self, comp, members):
        """A component with a cycle. Every cycle must pass through a function whose number of
        simultaneous activations is annotated; between two such activations the path is
        acyclic. The deepest path chains acyclic stretches through the bounded functions."""
        graph, p = self.graph, self.p
        order = sorted(comp, key=str)
        bounded = {}
        for k in order:
            note = self.note_for(self.notes.recursion, "recursion", k)
            if note:
                bounded[k] = note[0]
        inner = {k: [w for w in sorted(graph[k], key=str) if w in members] for k in order}
        acyclic = {k: [w for w in inner[k] if w not in bounded] for k in order}
        if not bounded or _has_cycle(acyclic):
            names = sorted(p.funcs[k].name for k in comp)
            shown = ", ".join(names[:6]) + (f" and {len(names) - 6} more" if len(names) > 6 else "")
            self.problems.append(
                f"recursion without an annotated bound among: {shown}; bound it with a "
                "'recursion' annotation or break the cycle"
            )
            self.unbounded = True
            # Count every frame of the component once, so that the figure stays finite.
            total = sum(self.frame(k) for k in order)
            below, via = max((self._exit(k, members) for k in order), key=lambda t: t[0])
            for k in order:
                self.cost[k] = total + below
                self.steps[k] = ([Step(k, total, "unbounded recursion, each frame once")], via)
            return

        # down[u]: deepest from u along acyclic edges, leaving the component or stopping.
        # reach[b][u]: deepest from u to the entry of bounded function b (b's frame excluded).
        down, down_next = {}, {}
        reach = {b: {} for b in bounded}
        reach_next = {b: {} for b in bounded}
        for u in _topological(acyclic):  # callees first
            below, via = self._exit(u, members)
            best, nxt = below, ("out", via)
            for w in acyclic[u]:
                if down[w] > best:
                    best, nxt = down[w], ("in", w)
            down[u], down_next[u] = self.frame(u) + best, nxt
            for b in bounded:
                best, nxt = NEG, None
                if b in inner[u]:
                    best, nxt = 0, None
                for w in acyclic[u]:
                    if reach[b][w] > best:
                        best, nxt = reach[b][w], w
                reach[b][u] = self.frame(u) + best if best != NEG else NEG
                reach_next[b][u] = nxt

        memo = {}
        names = sorted(bounded, key=str)

        def best_from(u, counts):
            # Deepest from u, given how many times each bounded function is active.
            key = (u, counts)
            if key in memo:
                return memo[key]
            result = (down[u], None)
            for i, b in enumerate(names):
                if counts[i] >= bounded[b] or reach[b][u] == NEG:
                    continue
                more = counts[:i] + (counts[i] + 1,) + counts[i + 1 :]
                value = reach[b][u] + best_from(b, more)[0]
                if value > result[0]:
                    result = (value, b)
            memo[key] = result
            return result

        def stretch_down(u):
            steps = []
            while True:
                steps.append(Step(u, self.frame(u)))
                kind, w = down_next[u]
                if kind == "out":
                    return steps, w
                u = w

        def stretch_to(u, b):
            steps = []
            while u is not None:
                steps.append(Step(u, self.frame(u)))
                u = reach_next[b][u]
            return steps

        for u in order:
            start = tuple(1 if b == u else 0 for b in names)
            cost, _ = best_from(u, start)
            steps, counts, here = [], start, u
            while True:
                _, b = best_from(here, counts)
                if b is None:
                    tail, exit_to = stretch_down(here)
                    steps.extend(tail)
                    break
                steps.extend(stretch_to(here, b))
                i = names.index(b)
                counts = counts[:i] + (counts[i] + 1,) + counts[i + 1 :]
                here = b
            for s in steps:
                if s.key in bounded:
                    s.note = f"recursion: at most {bounded[s.key]} active"
            self.cost[u] = cost
            self.steps[u] = (steps, exit_to)


def _components(graph):
    """Strongly connected components, callees before callers (Tarjan, without recursion)."""
    index, low, on, stack, comps = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph, key=str):
        if start in index:
            continue
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on.add(start)
        work = [(start, iter(sorted(graph[start], key=str)))]
        while work:
            v, it = work[-1]
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph[w], key=str))))
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == index[v]:
                    comp = []
                    while True:
                        w = stack.pop()
                        on.discard(w)
                        comp.append(w)
                        if w == v:
                            break
                    comps.append(comp)
    return comps


def _topological(dag):
    """The nodes of an acyclic graph, callees before callers."""
    out, state = [], {}
    for start in dag:
        if start in state:
            continue
        state[start] = 1
        work = [(start, iter(dag[start]))]
        while work:
            v, it = work[-1]
            for w in it:
                if w not in state:
                    state[w] = 1
                    work.append((w, iter(dag[w])))
                    break
            else:
                work.pop()
                out.append(v)
    return out


def stale_annotations(notes):
    """The annotation entries that matched no function."""
    tables = {
        "calls": notes.calls,
        "frame": notes.frames,
        "recursion": notes.recursion,
        "library": notes.library,
        "priority": notes.priority,
    }
    out = [
        f"{kind} {name}"
        for kind, table in tables.items()
        for name in table
        if (kind, name) not in notes.used
    ]
    # A function named as a target may be absent from an image, not from all of them.
    for caller, (entries, _) in notes.calls.items():
        for entry in entries:
            name = entry.lstrip("-")
            if ":" not in name and name != "none" and ("target", name) not in notes.used:
                out.append(f"calls {caller} -> {entry}")
    return out


def _has_cycle(sub):
    state = {}
    for start in sub:
        if start in state:
            continue
        work = [(start, iter(sub[start]))]
        state[start] = 1
        while work:
            v, it = work[-1]
            for w in it:
                if state.get(w) == 1:
                    return True
                if w not in state:
                    state[w] = 1
                    work.append((w, iter(sub[w])))
                    break
            else:
                state[v] = 2
                work.pop()
    return False


def analyse(program, notes):
    return Analysis(program, notes).run()


# ---------------------------------------------------------------------------------------------
# Output


def pct(used, total):
    return f"{used * 100 / total:.1f} %"


def memory_use(image):
    """Flash (code, constants, the initialised-data image) and RAM (data, bss, the stack and the
    C library's pool), as the size tool counts them."""
    text = data = bss = 0
    for s in image.sections:
        if not s.flags & SHF_ALLOC:
            continue
        if s.kind == SHT_NOBITS:
            bss += s.size
        elif s.flags & SHF_WRITE:
            data += s.size
        else:
            text += s.size
    return text + data, data + bss


def report(program, result, image=None, goals=None, full=False):
    """The printed analysis and whether every goal is met with nothing left unresolved."""
    goals = goals or {}
    lines, verdicts = [], []
    if image is not None:
        flash, ram = memory_use(image)
        fl, rl = image.regions["FLASH"][1], image.regions["RAM"][1]
        lines.append(
            f"flash {flash} of {fl} bytes ({pct(flash, fl)}), "
            f"RAM {ram} of {rl} bytes ({pct(ram, rl)})"
        )
        for what, used, total in (("flash", flash, fl), ("RAM", ram, rl)):
            goal = goals.get(what.lower())
            if goal is not None:
                verdicts.append((f"{what} at most {goal:g} %", used * 100 <= goal * total))
    parts = [result.foreground] + result.levels
    size = goals.get("stack_size")
    head = f"stack {result.total}"
    head += f" of {size} bytes ({pct(result.total, size)})" if size else " bytes"
    head += " at worst: " + " + ".join(f"{p.total} {p.title.split(' (')[0]}" for p in parts)
    if result.unbounded:
        head += " (not bounded: see the problems below)"
    lines.append(head)
    if goals.get("stack") is not None:
        verdicts.append((f"stack at most {goals['stack']} bytes", result.total <= goals["stack"]))

    lines.append("       depth  frame  function")
    depth = 0
    for part in parts:
        lines.append(f"  {part.title}: {part.total} bytes")
        if part.frame_bytes:
            depth += part.frame_bytes
            lines.append(f"    {depth:8d} {part.frame_bytes:6d}  (exception frame)")
        for step in part.path:
            f = program.funcs[step.key]
            depth += step.frame
            where = f.where or ("C library" if f.library else "")
            note = f"  [{step.note}]" if step.note else ""
            lines.append(f"    {depth:8d} {step.frame:6d}  {f.name}  {where}{note}")

    # What the figure rests on: indirect calls taken on the paths, bounds, library frames.
    for part in parts:
        keys = [step.key for step in part.path]
        for a, b in zip(keys, keys[1:]):
            if a in result.resolutions and b not in program.funcs[a].calls:
                how, targets = result.resolutions[a]
                lines.append(
                    f"  assumed: {program.funcs[a].name} calls {program.funcs[b].name} through a "
                    f"pointer (one of {len(targets)} targets: {how})"
                )
    counts = {}
    for how, _ in result.resolutions.values():
        kind = how.split(":")[0]
        counts[kind] = counts.get(kind, 0) + 1
    lines.append(
        f"  indirect calls: {len(result.resolutions)} functions call through pointers; "
        "targets from "
        + ", ".join(f"{kind} {n}" for kind, n in sorted(counts.items()))
    )
    on_path = {step.key for part in parts for step in part.path}
    library = sorted({program.funcs[k].name for k in on_path if program.funcs[k].library})
    if library:
        lines.append("  library frames measured from the image's code: " + ", ".join(library))
    for key, measured, fixed in result.library_figures:
        lines.append(
            f"  library figure from the annotations: {program.funcs[key].name} {fixed} bytes "
            f"(its code measures {measured})"
        )
    if image is not None:
        checks = image.frame_checks
        below = [c for c in checks if c[2] < c[1]]
        same = sum(1 for c in checks if c[2] == c[1])
        lines.append(
            f"  the same reading of the firmware's own code: {same} of {len(checks)} frames equal "
            f"the compiler's, {len(below)} below"
        )
        if below:
            verdicts.append(("no frame read from the code below the compiler's", False))
            for name, ci, dis in below[:10]:
                lines.append(f"    {name}: compiler {ci}, code {dis}")
    for text, ok in verdicts:
        lines.append(f"  goal {text}: {'met' if ok else 'NOT met'}")
    problems = list(result.problems)
    if image is not None:
        problems += [
            f"the call-graph file of {obj} is newer than the object (its last compile failed): "
            "build again"
            for obj in image.stale_objects
        ]
    for problem in problems:
        lines.append(f"  problem: {problem}")
    if full:
        lines.append("  indirect calls, by calling function:")
        for k, (how, targets) in sorted(
            result.resolutions.items(), key=lambda t: program.funcs[t[0]].name
        ):
            f = program.funcs[k]
            shown = sorted(program.funcs[t].name for t in targets)
            lines.append(
                f"    {f.name} ({f.where or 'C library'}): {how}: "
                + (", ".join(shown) or "nothing")
            )
    ok = all(ok for _, ok in verdicts) and not problems and not result.unbounded
    return "\n".join(lines), ok


MISSING = 77  # no image to analyse (CTest counts the test as skipped)


def read_budget(path):
    """The goals the build wrote beside its image: lines 'stack BYTES', 'flash PCT', 'ram PCT'."""
    goals = {}
    if os.path.exists(path):
        with open(path) as fh:
            for line in fh:
                words = line.split()
                if len(words) == 2 and words[0] in ("stack", "flash", "ram"):
                    goals[words[0]] = float(words[1]) if words[0] != "stack" else int(words[1])
    return goals


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", metavar="BUILD_DIR", help="chip-image build directories")
    ap.add_argument("--annotations", help="the annotation file")
    ap.add_argument("--goal-stack", type=int, help="deepest stack allowed, bytes")
    ap.add_argument("--goal-flash", type=float, help="flash use allowed, percent of the chip's")
    ap.add_argument("--goal-ram", type=float, help="RAM use allowed, percent of the chip's")
    ap.add_argument("--report", help="write the full report (every indirect call) to this file")
    ap.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = ap.parse_args(argv)

    here = os.path.dirname(os.path.abspath(__file__))
    tools = {
        "objdump": os.environ.get("OBJDUMP", "arm-none-eabi-objdump"),
        "cxxfilt": os.environ.get("CXXFILT", "arm-none-eabi-c++filt"),
        "root": os.path.dirname(here),
    }
    notes = Annotations()
    if args.annotations:
        with open(args.annotations) as fh:
            notes = parse_annotations(fh.read(), os.path.basename(args.annotations))
    status = 0
    all_ok = True
    full = []
    for build in args.builds:
        elf = os.path.join(build, "velso_board.elf")
        if not os.path.exists(elf):
            print(f"stack_use: {elf} is missing: build the chip images first (make tm4c)")
            return MISSING
        image = load_image(build, tools)
        result = analyse(image.program, notes)
        goals = read_budget(os.path.join(build, "image_budget.txt"))
        given = {"stack": args.goal_stack, "flash": args.goal_flash, "ram": args.goal_ram}
        goals.update({name: value for name, value in given.items() if value is not None})
        goals["stack_size"] = next((x.size for x in image.sections if x.name == ".stack"), None)
        text, ok = report(image.program, result, image, goals)
        if len(args.builds) > 1:
            text = f"== {os.path.basename(os.path.normpath(build))}\n{text}"
        print(text)
        if args.report:
            full.append(report(image.program, result, image, goals, full=True)[0])
        all_ok = all_ok and ok
        flash, ram = memory_use(image)
        if flash > image.regions["FLASH"][1] or ram > image.regions["RAM"][1]:
            print("stack_use: the image does not fit its chip")
            status = 1
    # An entry that no image uses is stale; one image alone cannot tell (entries of other boards).
    stale = stale_annotations(notes)
    if stale and len(args.builds) > 1:
        all_ok = False
        for entry in stale:
            print(f"problem: annotation '{entry}' matches nothing in these images")
    if args.report:
        with open(args.report, "w") as fh:
            fh.write("\n\n".join(full) + "\n")
    if args.check and not all_ok:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
