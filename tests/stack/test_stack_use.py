"""The stack analysis (tools/stack_use.py) on small programs: synthetic call-graph files with a
known deepest path, cycles, indirect calls, dynamic frames and interrupt levels, and a small image
compiled and linked here with the chip images' compiler."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import stack_use as su  # noqa: E402


def ci(*funcs):
    """A .ci file: funcs are (name, frame, [callees]) with an optional qualifier; a callee
    named '*' is an indirect call."""
    out = ['graph: { title: "fixture.c"']
    for entry in funcs:
        name, frame, callees = entry[:3]
        qualifier = entry[3] if len(entry) > 3 else "static"
        out.append(
            f'node: {{ title: "{name}" label: "void {name}()\\nfixture.c:1:1\\n'
            f'{frame} bytes ({qualifier})" }}'
        )
        for i, callee in enumerate(callees):
            target = su.INDIRECT if callee == "*" else callee
            out.append(
                f'edge: {{ sourcename: "{name}" targetname: "{target}" label: "fixture.c:{i}:1" }}'
            )
    out.append("}")
    return "\n".join(out) + "\n"


def run(program, notes=""):
    return su.analyse(program, su.parse_annotations(notes))


def names(part):
    return [s.key for s in part.path]


class DeepestPath(unittest.TestCase):
    def test_the_deepest_chain_wins_over_the_largest_frame(self):
        # main -> big (300) -> leaf (4) is 312; main -> a -> b -> c is 8 + 120 + 100 + 96 = 324.
        p = su.program_from_ci(
            [
                ci(("main", 8, ["big", "a"]), ("big", 300, ["leaf"]), ("leaf", 4, [])),
                ci(("a", 120, ["b", "leaf"]), ("b", 100, ["c"]), ("c", 96, ["memcpy"])),
            ]
        )
        r = run(p)
        self.assertEqual(names(r.foreground), ["main", "a", "b", "c"])
        self.assertEqual(r.foreground.total, 324)
        self.assertEqual(r.total, 324)
        self.assertEqual(r.problems, [])

    def test_a_function_defined_in_several_files_keeps_its_largest_frame(self):
        p = su.program_from_ci(
            [
                ci(("main", 8, ["inl"]), ("inl", 16, [])),
                ci(("other", 8, ["inl"]), ("inl", 40, ["x"])),
            ]
        )
        p.funcs["x"] = su.Func("x", "x", frame=4)
        r = run(p)
        self.assertEqual(r.foreground.total, 8 + 40 + 4)

    def test_dynamic_frames_need_an_annotation(self):
        p = su.program_from_ci([ci(("main", 8, ["vla"]), ("vla", 24, [], "dynamic"))])
        r = run(p)
        self.assertEqual(len(r.problems), 1)
        self.assertIn("vla", r.problems[0])
        self.assertIn("dynamic", r.problems[0])
        r = run(p, "frame vla 200 -- at most 176 bytes of samples")
        self.assertEqual(r.problems, [])
        self.assertEqual(r.total, 208)


class Recursion(unittest.TestCase):
    # main -> a -> b -> a ... ; b -> leaf; a -> side (a deep exit taken once, at the end).
    PROGRAM = [ci(("main", 8, ["a"]), ("a", 16, ["b", "side"]), ("b", 32, ["a", "leaf"])),
               ci(("leaf", 4, []), ("side", 100, []))]

    def test_a_cycle_without_a_bound_is_reported(self):
        r = run(su.program_from_ci(self.PROGRAM))
        self.assertTrue(r.unbounded)
        self.assertTrue(any("recursion" in x and "a, b" in x for x in r.problems), r.problems)
        _, ok = su.report(su.program_from_ci(self.PROGRAM), r)
        self.assertFalse(ok)

    def test_a_bound_on_one_function_of_the_cycle_bounds_the_depth(self):
        r = run(su.program_from_ci(self.PROGRAM), "recursion a 3 -- three nested levels at most")
        self.assertEqual(r.problems, [])
        # Three activations of a, each with b under it but the last, which takes its deep exit.
        self.assertEqual(names(r.foreground), ["main", "a", "b", "a", "b", "a", "side"])
        self.assertEqual(r.total, 8 + 3 * 16 + 2 * 32 + 100)

    def test_a_bound_that_leaves_a_cycle_open_is_not_enough(self):
        p = su.program_from_ci(
            [ci(("main", 8, ["a"]), ("a", 16, ["b"]), ("b", 32, ["a", "c"]), ("c", 8, ["b"]))]
        )
        r = run(p, "recursion a 2 -- two levels")
        self.assertTrue(r.unbounded)  # b -> c -> b does not pass through a

    def test_a_self_call(self):
        p = su.program_from_ci(
            [ci(("main", 8, ["cmd"]), ("cmd", 32, ["cmd", "spi"]), ("spi", 8, []))]
        )
        self.assertTrue(run(p).unbounded)
        r = run(p, "recursion cmd 2 -- a prefix command once")
        self.assertEqual(r.total, 8 + 2 * 32 + 8)


def program(*funcs, tables=None):
    """A program built by hand: funcs are Func objects."""
    fs = {f.key: f for f in funcs}
    tables = tables or {}
    taken = set().union(*tables.values(), *(f.takes for f in funcs)) if funcs else set()
    return su.Program(fs, tables, taken)


def func(name, frame, calls=(), indirect=False, reads=(), takes=()):
    return su.Func(
        name, name, frame=frame, calls=set(calls), indirect_sites=["x.c:1:1"] if indirect else [],
        reads=set(reads), takes=set(takes)
    )


class IndirectCalls(unittest.TestCase):
    def handlers(self):
        return [func("h_small", 16), func("h_big", 400), func("h_other", 900)]

    def test_a_function_that_reads_a_table_calls_the_table_s_functions(self):
        p = program(
            func("main", 8, ["dispatch", "other"]),
            func("dispatch", 24, indirect=True, reads=["commands"]),
            func("other", 8, takes=["h_other"]),  # an address taken elsewhere is not a target
            *self.handlers(),
            tables={"commands": {"h_small", "h_big"}},
        )
        r = run(p)
        self.assertEqual(names(r.foreground), ["main", "dispatch", "h_big"])
        self.assertEqual(r.resolutions["dispatch"][1], {"h_small", "h_big"})

    def test_a_callback_is_what_the_callers_pass(self):
        p = program(
            func("main", 8, ["a", "b"]),
            func("a", 8, ["run_with"], takes=["h_small"]),
            func("b", 8, ["run_with"], takes=["h_big"]),
            func("run_with", 16, indirect=True),
            *self.handlers()[:2],
        )
        r = run(p)
        self.assertEqual(r.resolutions["run_with"][1], {"h_small", "h_big"})
        self.assertEqual(r.total, 8 + 8 + 16 + 400)

    def test_a_function_with_a_table_of_its_own_still_calls_what_its_callers_pass(self):
        # The fit: run_fit compares its solver with solve_linear, and its callers pass either.
        p = program(
            func("main", 8, ["fit_a", "fit_b"]),
            func("fit_a", 8, ["run_fit"], takes=["solve_linear"]),
            func("fit_b", 8, ["run_fit"], takes=["solve_lm"]),
            func("run_fit", 16, indirect=True, takes=["solve_linear"]),
            func("solve_linear", 40),
            func("solve_lm", 300),
        )
        r = run(p)
        self.assertEqual(r.resolutions["run_fit"][1], {"solve_linear", "solve_lm"})
        self.assertEqual(names(r.foreground)[-1], "solve_lm")

    def test_with_nothing_to_go_by_every_address_taken_function_is_a_target(self):
        p = program(
            func("main", 8, ["hook_caller", "setter"]),
            func("hook_caller", 8, indirect=True),
            func("setter", 8, takes=["h_small", "h_other"]),
            *self.handlers(),
            tables={"t": {"h_big"}},
        )
        r = run(p)
        how, targets = r.resolutions["hook_caller"]
        self.assertTrue(how.startswith("unresolved"))
        self.assertEqual(targets, {"h_small", "h_big", "h_other"})
        self.assertEqual(r.total, 8 + 8 + 900)

    def test_annotations_name_the_targets(self):
        base = [
            func("main", 8, ["hook_caller", "setter"]),
            func("hook_caller", 8, indirect=True),
            func("setter", 8, ["set_hook"], takes=["h_small"]),
            func("set_hook", 4),
            *self.handlers(),
        ]
        cases = [
            ("calls hook_caller -> passed-to:set_hook -- the hook", {"h_small"}),
            ("calls hook_caller -> table:t -- the table", {"h_big"}),
            ("calls hook_caller -> h_big h_other -h_big -- by name", {"h_other"}),
            ("calls hook_caller -> taken-in:setter -- the setter's", {"h_small"}),
            ("calls hook_caller -> chosen-by:main -- main and what it calls", {"h_small"}),
            ("calls hook_caller -> none -- never set", set()),
        ]
        for note, expected in cases:
            with self.subTest(note=note):
                p = program(*base, tables={"t": {"h_big"}})
                r = run(p, note)
                self.assertEqual(r.resolutions["hook_caller"][1], expected)
                self.assertEqual(r.problems, [])

    def test_a_table_read_by_a_function_whose_table_holds_it_is_a_cycle(self):
        # A menu whose item opens the menu again: found, and bounded by an annotation.
        p = program(
            func("main", 8, ["menu"]),
            func("menu", 40, indirect=True, reads=["items"]),
            func("submenu", 8, ["menu"]),
            func("item", 200),
            tables={"items": {"submenu", "item"}},
        )
        self.assertTrue(run(p).unbounded)
        r = run(p, "recursion menu 2 -- a submenu opens no further menu")
        self.assertEqual(names(r.foreground), ["main", "menu", "submenu", "menu", "item"])
        self.assertEqual(r.total, 8 + 40 + 8 + 40 + 200)


class Reach(unittest.TestCase):
    def image(self, hook_note):
        lib = su.Func("_write_r", "_write_r", frame=8, library=True, calls={"_write"})
        p = program(
            func("Reset_Handler", 8, ["main"]),
            func("main", 8, ["setter", "tick"]),
            func("setter", 8, takes=["callback"]),
            func("tick", 8, indirect=True),
            func("callback", 64),
            func("_write", 4),
            lib,
        )
        p.vectors = [(1, "Reset_Handler")]
        return run(p, hook_note)

    def test_a_function_no_analysed_call_reaches_is_reported(self):
        r = self.image("calls tick -> none -- wrongly: the hook is set at run time")
        self.assertEqual(len(r.problems), 1)
        self.assertIn("callback", r.problems[0])
        # The system call only the unreached library stream code calls is not.
        self.assertNotIn("_write", r.problems[0])

    def test_naming_the_hook_s_targets_reaches_it(self):
        r = self.image("calls tick -> taken-in:setter -- the hook is what setter installs")
        self.assertEqual(r.problems, [])
        self.assertEqual(r.total, 8 + 8 + 8 + 64)


class InterruptLevels(unittest.TestCase):
    def program(self):
        p = program(
            func("Reset_Handler", 8, ["main"]),
            func("main", 1000),
            func("tick", 40),
            func("uart", 100),
            func("nmi", 0),
            func("fault", 16),
        )
        p.vectors = [(1, "Reset_Handler"), (2, "nmi"), (3, "fault"), (15, "tick"), (21, "uart")]
        return p

    def test_handlers_of_one_priority_do_not_nest(self):
        r = run(self.program(), "priority * 0 -- nothing sets a priority")
        frame = su.EXCEPTION_FRAME
        self.assertEqual(r.foreground.total, 1008)
        self.assertEqual([x.total for x in r.levels], [frame + 100, frame + 16, frame])
        self.assertEqual(r.total, 1008 + 3 * frame + 100 + 16)

    def test_without_priorities_every_handler_may_preempt_every_other(self):
        r = run(self.program())
        self.assertEqual(r.total, 1008 + 4 * su.EXCEPTION_FRAME + 100 + 40 + 16)

    def test_levels_of_different_priorities_add_up(self):
        r = run(self.program(), "priority tick 1 -- low\npriority uart 0 -- high")
        self.assertEqual(r.total, 1008 + 4 * su.EXCEPTION_FRAME + 100 + 40 + 16)
        r = run(self.program(), "priority tick 0 -- same\npriority uart 0 -- same")
        self.assertEqual(r.total, 1008 + 3 * su.EXCEPTION_FRAME + 100 + 16)


class AnnotationFile(unittest.TestCase):
    def test_malformed_entries_are_refused(self):
        for text in (
            "recursion f 2",  # no reason
            "recursion f 2 --   ",
            "recursion f two -- reason",
            "recursion f 0 -- reason",
            "calls f h -- reason",
            "stack f 2 -- reason",
            "frame f 2 -- a\nframe f 3 -- b",
        ):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    su.parse_annotations(text)

    def test_entries_no_function_matches_are_stale(self):
        notes = su.parse_annotations(
            "recursion a 2 -- used\nrecursion gone 2 -- renamed since\n"
            "calls a -> b vanished -- one target is no more"
        )
        p = program(func("main", 8, ["a"]), func("a", 8, ["a"], indirect=True), func("b", 4))
        su.analyse(p, notes)
        self.assertEqual(su.stale_annotations(notes), ["recursion gone", "calls a -> vanished"])

    def test_a_library_figure_covers_the_call_and_is_checked_against_the_code(self):
        lib = su.Func("vfprintf", "vfprintf", frame=100, library=True, calls={"dtoa"})
        dtoa = su.Func("dtoa", "dtoa", frame=200, library=True)
        p = program(func("main", 8, ["vfprintf"]), lib, dtoa)
        r = run(p, "library vfprintf 1200 -- measured")
        self.assertEqual(r.total, 1208)
        self.assertEqual(r.library_figures, [("vfprintf", 300, 1200)])
        r = run(p, "library vfprintf 250 -- too small")
        self.assertEqual(r.total, 308)
        self.assertTrue(any("measures 300" in x for x in r.problems))


class CallGraphFiles(unittest.TestCase):
    def test_frames_qualifiers_calls_and_indirect_sites(self):
        text = (
            'graph: { title: "/src/a.cpp"\n'
            'node: { title: "/src/a.cpp:_ZL3runv" label: "void run()\\n/src/a.cpp:3:6\\n48 bytes '
            '(dynamic,bounded)" }\n'
            'node: { title: "_Z4stepi" label: "int step(int)\\n/src/b.h:2:5" shape : ellipse }\n'
            'edge: { sourcename: "/src/a.cpp:_ZL3runv" targetname: "_Z4stepi" label: '
            '"/src/a.cpp:4:9" }\n'
            'node: { title: "__indirect_call" label: "Indirect Call Placeholder" '
            "shape : ellipse }\n"
            'edge: { sourcename: "/src/a.cpp:_ZL3runv" targetname: "__indirect_call" label: '
            '"/src/a.cpp:5:9" }\n'
            'edge: { sourcename: "/src/a.cpp:_ZL3runv" targetname: "__aeabi_dmul" }\n'
            "}\n"
        )
        defined = su.parse_ci(text)
        self.assertEqual(list(defined), ["/src/a.cpp:_ZL3runv"])
        f = defined["/src/a.cpp:_ZL3runv"]
        self.assertEqual((f.frame, f.qualifier, f.where), (48, "dynamic,bounded", "/src/a.cpp:3:6"))
        self.assertEqual(
            f.calls,
            [("_Z4stepi", "/src/a.cpp:4:9"), (su.INDIRECT, "/src/a.cpp:5:9"), ("__aeabi_dmul", "")],
        )

    def test_short_names(self):
        for demangled, short in (
            (
                "(anonymous namespace)::finish_port(int&, int (*)(int)) [clone .part.0]",
                "finish_port.part.0",
            ),
            ("fat::dir_find(fat::DIR*)", "fat::dir_find"),
            ("(anonymous namespace)::COLUMNS", "COLUMNS"),
            ("memcpy", "memcpy"),
            ("Appender::operator()(char const*)", "Appender::operator()"),
        ):
            self.assertEqual(su.short_name(demangled), short)


FIXTURE_C = r"""
typedef int (*op)(int);
extern unsigned long __stack_top[];
void Reset_Handler(void);
void Default_Handler(void) { for (;;) {} }
void SysTick_Handler(void);

__attribute__((noinline)) static int leaf(int x) {
    volatile char b[40];
    b[x & 31] = (char)x;
    return b[1];
}
int op_small(int x) { return leaf(x) + 1; }
int op_big(int x) { volatile char b[200]; b[x & 127] = 1; return leaf(b[3]); }
const op table[] = {op_small, op_big};
int dispatch(int i) { return table[i & 1](i); }
__attribute__((noinline)) int vsum(int n, ...) {
    __builtin_va_list ap;
    __builtin_va_start(ap, n);
    int s = 0;
    while (n-- > 0) s += __builtin_va_arg(ap, int);
    __builtin_va_end(ap);
    return s;
}
int shallow(int x) { volatile char b[64]; b[x & 63] = 2; return b[5] + vsum(2, x, x); }
volatile int ticks;
void SysTick_Handler(void) { ticks = leaf(ticks); }
int main(void) {
    extern char text[];
    int n = dispatch(ticks) + shallow(ticks) + (int)__builtin_strlen(text);
    return n;
}
char text[16] = "fixture";
void Reset_Handler(void) { main(); for (;;) {} }

__attribute__((section(".isr_vector"), used)) const void* const vectors[16] = {
    __stack_top, Reset_Handler, Default_Handler, Default_Handler,
    [4 ... 14] = Default_Handler, [15] = SysTick_Handler};
"""

FIXTURE_LD = """
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 64K  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }
ENTRY(Reset_Handler)
SECTIONS {
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
    .text : { *(.text .text.*) } > FLASH
    .rodata : { *(.rodata .rodata.*) } > FLASH
    .stack (NOLOAD) : { . += 1K; __stack_top = .; } > RAM
    .data : { *(.data .data.*) } > RAM AT > FLASH
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > RAM
}
"""

CPU = ["-mcpu=cortex-m4", "-mthumb", "-mfpu=fpv4-sp-d16", "-mfloat-abi=hard"]


@unittest.skipUnless(shutil.which("arm-none-eabi-gcc"), "needs arm-none-eabi-gcc")
class SmallImage(unittest.TestCase):
    """A small image built as the chip images are, analysed as they are."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="stack_use_")
        d = cls.dir
        with open(os.path.join(d, "fixture.c"), "w") as fh:
            fh.write(FIXTURE_C)
        with open(os.path.join(d, "fixture.ld"), "w") as fh:
            fh.write(FIXTURE_LD)
        gcc = ["arm-none-eabi-gcc", *CPU, "-Os", "-ffunction-sections", "-fdata-sections"]
        subprocess.run(
            gcc + ["-fstack-usage", "-fcallgraph-info=su", "-c", "fixture.c", "-o", "fixture.obj"],
            cwd=d, check=True,
        )
        subprocess.run(
            gcc + ["-nostartfiles", "--specs=nano.specs", "-Wl,--gc-sections", "-T", "fixture.ld",
                   "-Wl,-Map=velso_board.map", "fixture.obj", "-o", "velso_board.elf"],
            cwd=d, check=True,
        )
        tools = {"objdump": "arm-none-eabi-objdump", "cxxfilt": "arm-none-eabi-c++filt", "root": d}
        cls.image = su.load_image(d, tools)
        cls.su_frames = {}
        with open(os.path.join(d, "fixture.su")) as fh:
            for line in fh:
                where, frame, _ = line.rstrip("\n").split("\t")
                cls.su_frames[where.rsplit(":", 1)[-1]] = int(frame)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def by_name(self, name):
        return next(k for k, f in self.image.program.funcs.items() if f.name == name)

    def test_the_deepest_path_goes_through_the_table(self):
        r = su.analyse(self.image.program, su.parse_annotations(""))
        p = self.image.program
        chain = [p.funcs[s.key].name for s in r.foreground.path]
        self.assertEqual(chain, ["Reset_Handler", "main", "dispatch", "op_big", "leaf"])
        self.assertEqual(r.foreground.total, sum(self.su_frames[n] for n in chain))
        self.assertEqual(r.resolutions[self.by_name("dispatch")][1],
                         {self.by_name("op_small"), self.by_name("op_big")})
        self.assertEqual(r.problems, [])

    def test_the_vector_table_gives_the_interrupt_levels(self):
        r = su.analyse(self.image.program, su.parse_annotations("priority * 0 -- one level"))
        titles = [x.title for x in r.levels]
        self.assertEqual(titles[1:], ["hard fault", "NMI"])
        self.assertIn("SysTick_Handler", titles[0])
        tick = self.su_frames["SysTick_Handler"] + self.su_frames["leaf"]
        self.assertEqual(r.levels[0].total, su.EXCEPTION_FRAME + tick)
        self.assertEqual(r.total, r.foreground.total + 3 * su.EXCEPTION_FRAME + tick)

    def test_frames_read_from_the_code_match_the_compiler(self):
        checks = {name: (ci_frame, code) for name, ci_frame, code in self.image.frame_checks}
        for name in ("leaf", "op_big", "dispatch", "main", "shallow"):
            self.assertEqual(checks[name][0], self.su_frames[name])
            self.assertEqual(checks[name][1], checks[name][0], name)
        lib = self.image.program.funcs[self.by_name("strlen")]
        self.assertTrue(lib.library)

    def test_a_variadic_function_counts_the_arguments_it_stores(self):
        # The compiler's figure leaves out the 16 bytes of register arguments; the code has them.
        ci_frame, code = next((c, d) for n, c, d in self.image.frame_checks if n == "vsum")
        self.assertEqual(ci_frame, self.su_frames["vsum"])
        self.assertEqual(code, ci_frame + 16)
        self.assertEqual(self.image.program.funcs[self.by_name("vsum")].frame, code)

    def test_memory_use_and_regions(self):
        flash, ram = su.memory_use(self.image)
        sections = {s.name: s.size for s in self.image.sections}
        self.assertEqual(self.image.regions["FLASH"], (0, 64 * 1024))
        self.assertEqual(ram, 1024 + sections.get(".data", 0) + sections.get(".bss", 0))
        loaded = (".isr_vector", ".text", ".rodata", ".data")
        self.assertEqual(flash, sum(sections[n] for n in loaded))

    def test_the_command_line_checks_the_goals(self):
        script = os.path.join(HERE, "..", "..", "tools", "stack_use.py")
        total = su.analyse(self.image.program, su.parse_annotations("")).total
        for goal, status in ((total, 0), (total - 1, 1)):
            with self.subTest(goal=goal):
                out = subprocess.run(
                    [sys.executable, script, self.dir, "--check", "--goal-stack", str(goal)],
                    capture_output=True, text=True,
                )
                self.assertEqual(out.returncode, status, out.stdout)
                verdict = "met" if status == 0 else "NOT met"
                self.assertIn(f"goal stack at most {goal} bytes: {verdict}", out.stdout)
        missing = subprocess.run([sys.executable, script, os.path.join(self.dir, "none")],
                                 capture_output=True, text=True)
        self.assertEqual(missing.returncode, su.MISSING)


if __name__ == "__main__":
    unittest.main()
