#!/usr/bin/env python3
"""Fuzzes the console of the simulated boards (make fuzz).

For each board: builds the libFuzzer program (clang, sanitizer build, in build/fuzz-<board>), makes
its dictionary from the firmware's tables, and runs it in fork mode on the given number of
processes, starting from the seed inputs taken from the tests, every input that ever failed
(tests/fuzz/regressions/<board>) and the corpus of earlier runs (build/fuzz-<board>/corpus, kept).
Then prints, per board and in all: executions, executions per second, coverage and findings, each
finding with the command that replays it.

    tools/fuzz_console.py [--time 10m] [--jobs N] [--boards "fenwo dralo3 lumbo"] [--no-coverage]

The time is the whole run's, shared equally by the boards. Exit status 1 when anything was found.
"""
import argparse
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PCS = re.compile(r"Loaded \d+ PC tables \((\d+) PCs\)")
INITED = re.compile(r"(?:INITED|DONE) +cov: (\d+)")
STATUS = re.compile(r"^#(\d+): cov: (\d+) ft: (\d+) corp: (\d+) exec/s:? (\d+) "
                    r"oom/timeout/crash: (\d+)/(\d+)/(\d+) time: (\d+)s")


def seconds(text):
    """600, 90s, 10m, 2h, 1h30m."""
    parts = re.findall(r"(\d+(?:\.\d+)?)(h|min|m|s)?", text.strip())
    if not parts or "".join(n + u for n, u in parts) != text.strip():
        sys.exit(f"fuzz: cannot read the time '{text}' (say 600, 90s, 10m, 2h or 1h30m)")
    return sum(float(n) * {"s": 1, "": 1, "m": 60, "min": 60, "h": 3600}[u] for n, u in parts)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def quietly(cmd, **kw):
    """Runs a build step; its output is shown only when it fails."""
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        sys.stdout.write(done.stdout)
        sys.exit(f"fuzz: {' '.join(cmd)} failed")


def build(board, jobs):
    out = os.path.join(ROOT, "build", f"fuzz-{board}")
    env = dict(os.environ, CC="clang-14", CXX="clang++-14")
    if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
        quietly(["cmake", "--preset", f"sim-{board}", "-B", out, "-DVELSO_SANITIZE=ON",
                 "-DVELSO_FUZZ=ON"], cwd=ROOT, env=env)
    quietly(["cmake", "--build", out, "-j", str(min(jobs, 4)), "--target", "console_fuzz",
             "fuzz_dict"], cwd=ROOT, env=env)
    return out


def fuzz(board, out, budget, jobs, coverage):
    program = os.path.join(out, "tests", "fuzz", "console_fuzz")
    dictionary = os.path.join(out, "console.dict")
    with open(dictionary, "w") as f:
        run([os.path.join(out, "tests", "fuzz", "fuzz_dict")], stdout=f)
    corpus = os.path.join(out, "corpus")
    findings = os.path.join(out, "findings")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(findings, exist_ok=True)
    before = set(os.listdir(findings))
    seeds = [os.path.join(out, "tests", "fuzz", "seeds"),
             os.path.join(ROOT, "tests", "fuzz", "regressions", board)]
    # Full-length inputs from the start (-len_control=0): the fork mode's short jobs would
    # otherwise never grow past the longest seed, and overlong lines are what a console must take.
    cmd = [program, f"-fork={jobs}", f"-max_total_time={int(budget)}", "-max_len=4096",
           "-len_control=0",
           f"-dict={dictionary}", "-timeout=120", "-rss_limit_mb=4096", "-ignore_crashes=1",
           "-ignore_timeouts=1", "-ignore_ooms=1", f"-artifact_prefix={findings}/", corpus]
    cmd += [d for d in seeds if os.path.isdir(d)]
    print(f"== fuzzing {board}: {jobs} processes for {int(budget)} s", flush=True)
    last = None
    pcs = 0
    log_path = os.path.join(out, "fuzz.log")
    started = time.monotonic()
    with open(log_path, "w") as log:
        proc = subprocess.Popen(cmd, cwd=out, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="replace")
        for line in proc.stdout:
            log.write(line)
            log.flush()
            m = STATUS.match(line)
            if m:
                last = m
            p = PCS.search(line)
            if p:
                pcs = int(p.group(1))
        proc.wait()
    elapsed = time.monotonic() - started
    # The fork mode's counts merge the processes' own; the corpus run once tells the code reached
    # (one process: minutes for a corpus of thousands of long inputs).
    covered = None
    lines = []
    if coverage:
        print(f"   replaying its corpus of {len(os.listdir(corpus))} inputs once for the coverage "
              f"(FUZZ_COVERAGE=0 skips this)", flush=True)
        lines = subprocess.run([program, "-runs=0", "-max_len=4096", corpus], cwd=out,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               errors="replace").stdout.splitlines()
    for line in lines:
        m = INITED.search(line)
        if m:
            covered = int(m.group(1))
        p = PCS.search(line)
        if p:
            pcs = int(p.group(1))
    new = sorted(set(os.listdir(findings)) - before)
    # libFuzzer keeps an input that ran over ten wall seconds as slow-unit-*: worth a look, but no
    # finding (the hang oracle counts virtual time).
    slow = [n for n in new if n.startswith("slow-unit-")]
    new = [n for n in new if n not in slow]
    result = {"board": board, "execs": 0, "cov": 0, "ft": 0, "corpus": 0, "time": elapsed,
              "findings": [os.path.join(findings, n) for n in new], "program": program,
              "slow": [os.path.join(findings, n) for n in slow],
              "log": log_path, "pcs": pcs, "covered": covered}
    if last:
        result.update(execs=int(last.group(1)), cov=int(last.group(2)), ft=int(last.group(3)),
                      corpus=int(last.group(4)), time=max(1, int(last.group(9))))
    return result


def report(r):
    rate = r["execs"] / r["time"] if r["time"] else 0
    reached = (f"{r['covered']} of {r['pcs']} instrumented edges reached by the corpus"
               if r["covered"] is not None else "not counted (corpus not replayed)")
    print(f"{r['board']}: {r['execs']} executions in {r['time']:.0f} s ({rate:.0f} exec/s), "
          f"coverage {reached} (libFuzzer: cov {r['cov']}, ft {r['ft']}), "
          f"corpus {r['corpus']} inputs, {len(r['findings'])} findings")
    program = os.path.relpath(r["program"], ROOT)  # the commands are typed at the tree's top
    for f in (os.path.relpath(p, ROOT) for p in r["findings"]):
        print(f"  finding {os.path.basename(f)}: replay with\n    {program} {f}\n"
              f"  then keep it: cp {f} tests/fuzz/regressions/{r['board']}/")
    if r["slow"]:
        print(f"  {len(r['slow'])} inputs ran over ten wall seconds (no finding; kept as "
              f"{os.path.relpath(os.path.dirname(r['slow'][0]), ROOT)}/slow-unit-*)")
    if r["execs"] == 0:
        print(f"  (no progress line from libFuzzer: see {r['log']})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--time", default="10m", help="the whole run (shared by the boards)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="fuzzing processes")
    ap.add_argument("--boards", default="fenwo dralo3 lumbo")
    ap.add_argument("--no-coverage", action="store_true",
                    help="skip the replay of the corpus that counts the edges it reaches")
    args = ap.parse_args()
    boards = args.boards.split()
    budget = seconds(args.time) / max(1, len(boards))
    results = []
    for b in boards:
        out = build(b, args.jobs)
        results.append(fuzz(b, out, budget, max(1, args.jobs), not args.no_coverage))
    print("== console fuzzing")
    for r in results:
        report(r)
    execs = sum(r["execs"] for r in results)
    spent = sum(r["time"] for r in results)
    found = sum(len(r["findings"]) for r in results)
    print(f"all boards: {execs} executions in {spent:.0f} s "
          f"({execs / spent if spent else 0:.0f} exec/s), {found} findings")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
