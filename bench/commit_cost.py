#!/usr/bin/env python3
"""What the commit and the rerun checks cost a whole run.

Five measurements, each of whole tioconv processes (wall time, and CPU
time = user + system of the process and its threads, from wait4):

  durable  TIOCONV_DURABLE=1 against the default, at each --sizes, record
           by record and block-buffered (FORTBUFFERED=1), LINOUT -1 and 0;
  repeat   the check for a repeat of the last finished run: a run with a
           non-matching note fort.93-lastrun beside the control record,
           against the same run without one, block-buffered at
           --repeat-sizes, LINOUT -1 and 0. Two notes: one left by a run
           on another window (the check stops at the control record's
           fingerprint), and one left by a run on this window into the
           same files since emptied (the check goes on to the files' states
           and the commit they make, which differs). The same run with
           TIOCONV_REPEAT=1 skips the check but still renames its journal
           over the note: the two are told apart. Then the system calls
           that differ, from strace -f -c of one run of each (--strace);
  check    the same check on runs that convert nothing (a window below the
           list, at least 101 runs each): its absolute cost, which the
           noise of a long run hides;
  before   this build against an older one (--before, the build of an
           earlier commit) on the same runs, without a note: the cost of
           what the commit path gained between them;
  syncs    the journal's calls that reach the disk (fsync, fdatasync,
           rename, unlink) in both builds, each with its time from
           strace -f -T.

Every timed run starts from fresh outputs: units 12 and 14 emptied in place,
the control record copied over unit 93, the journal and the note removed
(a note put back where the variant has one), then the file systems synced,
so that no run pays for another's write-back; none of that is timed. The
variants of one measurement are interleaved, their order turned round every
repeat, so that a noisy machine's drift falls on both. Each row gives the
medians of --repeats runs (the wall-time range in brackets) and the median
of the paired differences (variant minus base, run by run).

Build first, in Release (the benchmarks' inputs come from its tiogen):
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build build-release -j4
and, for "before", the same in a worktree of the earlier commit.

  python3 bench/commit_cost.py --build build-release \
      --before ../before/build-release --work /tmp/commit-cost --strace
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_benchmarks as bench  # noqa: E402  (the benchmarks' inputs and control record patching)

MODES = {"record": {}, "block": {"FORTBUFFERED": "1"}}
DURABLE = {"TIOCONV_DURABLE": "1"}
NOTE_NAMES = ("fort.93-journal", "fort.93-lastrun")
# What a run on a window below the list says, and nothing else may be said.
EXPECTED_WARNING = "lies wholly below the line list"
REPEATS = {100000: 21, 1000000: 9, 10000000: 5}
# The repeat check at the largest size: its noise needs more runs.
REPEAT_CHECK_RUNS = 15
# A window of one nm at the list's start: a run that converts little and
# leaves the note of another window.
OTHER_WINDOW = (400.0, 401.0)


def clean_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("FORT", "TIOCONV_"))}
    env.update(extra)
    return env


def make_inputs(tiogen, work, lines):
    """The benchmarks' inputs (window covering the whole list, a control
    record per LINOUT), and a control record per LINOUT on another window."""
    directory, controls = bench.make_inputs(tiogen, work, lines)
    for linout in (-1, 0):
        other = os.path.join(directory, f"control.other.linout{linout}")
        shutil.copyfile(controls[linout], other)
        bench.patch_control(other, bench.OFFSET_WLBEG, "<dd", *OTHER_WINDOW)
        controls[("other", linout)] = other
    return directory, controls


def fresh_outputs(directory, control, note=None):
    """Units 12 and 14 emptied in place (their inodes kept), the control
    record copied over unit 93, no journal; the note put there if given."""
    for unit in ("fort.12", "fort.14"):
        open(os.path.join(directory, unit), "wb").close()
    shutil.copyfile(control, os.path.join(directory, "fort.93"))
    for name in NOTE_NAMES:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            os.remove(path)
    if note is not None:
        path = os.path.join(directory, "fort.93-lastrun")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(note)
    os.sync()


def timed(argv, directory, env):
    """Wall and CPU seconds of one run, which must end with 0."""
    with open(os.path.join(directory, "run.out"), "w+b") as out, open(os.path.join(directory, "run.err"), "w+b") as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=directory, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            err.seek(0)
            sys.exit(f"{' '.join(argv)} {env} in {directory} failed: {err.read().decode()}")
        err.seek(0)
        said = "".join(ln for ln in err.read().decode().splitlines(True) if EXPECTED_WARNING not in ln)
        if said.strip():
            sys.exit(f"{' '.join(argv)} in {directory} said on standard error: {said}")
    return wall, usage.ru_utime + usage.ru_stime


def leave_note(tioconv, directory, control, env):
    """The note a finished run on `control` leaves, from fresh outputs."""
    fresh_outputs(directory, control)
    timed([tioconv], directory, env)
    with open(os.path.join(directory, "fort.93-lastrun"), "rb") as f:
        return f.read()


def compare(directory, variants, repeats):
    """variants: (name, argv, env, control, note) with the base first. Runs
    them interleaved; returns {name: [(wall, cpu), ...]}."""
    runs = {v[0]: [] for v in variants}
    for i in range(repeats):
        order = variants if i % 2 == 0 else list(reversed(variants))
        for name, argv, env, control, note in order:
            fresh_outputs(directory, control, note)
            runs[name].append(timed(argv, directory, env))
    return runs


def ms(seconds, signed=False):
    """Milliseconds, to a hundredth below 100 ms."""
    value = seconds * 1e3
    digits = 2 if abs(value) < 100 else 0
    return f"{value:+.{digits}f}" if signed else f"{value:.{digits}f}"


def row(label, base, other):
    """One table row: medians of both (wall-time range in brackets), and
    the median of the paired differences, run by run."""
    def med(runs, k):
        return statistics.median(r[k] for r in runs)

    def spread(runs):
        return f"[{ms(min(r[0] for r in runs))}-{ms(max(r[0] for r in runs))}]"

    dwall = statistics.median(o[0] - b[0] for b, o in zip(base, other))
    dcpu = statistics.median(o[1] - b[1] for b, o in zip(base, other))
    bwall = med(base, 0)
    return (f"| {label} | {ms(bwall)} {spread(base)} | {ms(med(other, 0))} {spread(other)} | "
            f"{ms(dwall, True)} ({dwall / bwall * 100:+.1f} %) | {ms(med(base, 1))} | {ms(med(other, 1))} | "
            f"{ms(dcpu, True)} | {len(base)} |")


HEADER = ("| run | {a} wall ms [range] | {b} wall ms [range] | added wall ms (of {a}) | {a} CPU ms | {b} CPU ms | "
          "added CPU ms | runs |\n|---|---|---|---|---|---|---|---|")


def measure_durable(tioconv, inputs, sizes, modes, record_most, repeats):
    print("\n### TIOCONV_DURABLE=1 against the default\n")
    print(HEADER.format(a="default", b="durable"))
    for lines in sizes:
        directory, controls = inputs[lines]
        for mode in modes:
            if mode == "record" and lines > record_most:
                continue
            for linout in (-1, 0):
                env = clean_env(MODES[mode])
                runs = compare(directory, [("default", [tioconv], env, controls[linout], None),
                                           ("durable", [tioconv], clean_env({**MODES[mode], **DURABLE}),
                                            controls[linout], None)], repeats(lines))
                print(row(f"{lines:.0e} {mode} LINOUT {linout}", runs["default"], runs["durable"]), flush=True)


def measure_repeat(tioconv, inputs, lines, repeats, strace):
    """A note present costs the check (reading it, comparing it with the
    files) and the rename of this run's journal over it at the end; the same
    run with TIOCONV_REPEAT=1 skips the check and keeps the rename, so the
    two are told apart."""
    directory, controls = inputs[lines]
    env = clean_env(MODES["block"])
    unchecked = clean_env({**MODES["block"], "TIOCONV_REPEAT": "1"})
    print(f"\n### The repeat check, block-buffered, {lines:.0e} lines\n")
    print(HEADER.format(a="base", b="variant"))
    notes = {}
    for linout in (-1, 0):
        notes[("other", linout)] = leave_note(tioconv, directory, controls[("other", linout)], env)
        notes[("same", linout)] = leave_note(tioconv, directory, controls[linout], env)
        runs = compare(directory, [("none", [tioconv], env, controls[linout], None),
                                   ("other", [tioconv], env, controls[linout], notes[("other", linout)]),
                                   ("same", [tioconv], env, controls[linout], notes[("same", linout)]),
                                   ("unchecked", [tioconv], unchecked, controls[linout], notes[("other", linout)])],
                       max(repeats(lines), REPEAT_CHECK_RUNS))
        for label, base, variant in (("no note / note of another window", "none", "other"),
                                     ("no note / note of this window, files since emptied", "none", "same"),
                                     ("no note / note of another window, TIOCONV_REPEAT=1 (rename only)", "none",
                                      "unchecked"),
                                     ("note of another window: TIOCONV_REPEAT=1 / checked (the check alone)",
                                      "unchecked", "other")):
            print(row(f"LINOUT {linout}, {label}", runs[base], runs[variant]), flush=True)
    if strace:
        trace_repeat(tioconv, directory, controls, notes, env, unchecked)


def measure_check_alone(tioconv, inputs, lines, repeats):
    """The check on runs that convert nothing (a window below the list), so
    that nothing but starting up lies around it: many short runs resolve
    what a long one's noise hides. The note is that of another window."""
    directory, controls = inputs[lines]
    print(f"\n### The repeat check on runs that convert nothing, {lines:.0e}-line list\n")
    print(HEADER.format(a="no note", b="note"))
    for mode in MODES:
        env = clean_env(MODES[mode])
        for linout in (-1, 0):
            note = leave_note(tioconv, directory, controls[("other", linout)], env)
            below = controls[("below", linout)]
            runs = compare(directory, [("none", [tioconv], env, below, None), ("note", [tioconv], env, below, note)],
                           repeats)
            print(row(f"{mode} LINOUT {linout}", runs["none"], runs["note"]), flush=True)


def syscall_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                errors = int(fields[4]) if len(fields) == 6 else 0
                counts[fields[-1]] = (int(fields[3]), errors)
    return counts


def trace_repeat(tioconv, directory, controls, notes, env, unchecked):
    print("\n### System calls that differ (strace -f -c, block, LINOUT 0): calls (errors)\n")
    variants = (("no note", env, None), ("note of another window", env, notes[("other", 0)]),
                ("note of this window", env, notes[("same", 0)]),
                ("note of another window, TIOCONV_REPEAT=1", unchecked, notes[("other", 0)]))
    counts = []
    for i, (_, run_env, note) in enumerate(variants):
        fresh_outputs(directory, controls[0], note)
        out = os.path.join(directory, f"strace.{i}")
        subprocess.run(["strace", "-f", "-c", "-o", out, tioconv], cwd=directory, env=run_env, check=True,
                       stdout=subprocess.DEVNULL)
        counts.append(syscall_counts(out))
    print("| system call | " + " | ".join(v[0] for v in variants) + " |\n|---" * 1 + "|---" * len(variants) + "|")
    for call in sorted(set().union(*counts)):
        seen = [c.get(call, (0, 0)) for c in counts]
        if len(set(seen)) > 1:
            print("| " + call + " | " + " | ".join(f"{c} ({e})" for c, e in seen) + " |")


def measure_before(tioconv, before, inputs, sizes, modes, repeats):
    print("\n### This build against the earlier one, default settings, no note\n")
    print(HEADER.format(a="before", b="after"))
    for lines in sizes:
        directory, controls = inputs[lines]
        for mode in modes:
            for linout in (-1, 0):
                env = clean_env(MODES[mode])
                runs = compare(directory, [("before", [before], env, controls[linout], None),
                                           ("after", [tioconv], env, controls[linout], None)], repeats(lines))
                print(row(f"{lines:.0e} {mode} LINOUT {linout}", runs["before"], runs["after"]), flush=True)


def trace_syncs(tioconv, before, inputs, lines, repeats):
    """The journal's calls that reach the disk, each with the time strace -T
    gives it (median over the runs), block-buffered, LINOUT 0."""
    directory, controls = inputs[lines]
    env = clean_env(MODES["block"])
    calls = ("fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink", "unlinkat")
    print(f"\n### The journal's calls to the disk, block, LINOUT 0, {lines:.0e} lines (strace -f -T, median ms)\n")
    print("| program | call (target) | ms |\n|---|---|---|")
    for name, program in (("before", before), ("after", tioconv)):
        seen = {}
        for i in range(repeats):
            fresh_outputs(directory, controls[0])
            out = os.path.join(directory, f"strace.syncs.{name}")
            subprocess.run(["strace", "-f", "-T", "-y", "-e", "trace=" + ",".join(calls), "-o", out, program],
                           cwd=directory, env=env, check=True, stdout=subprocess.DEVNULL)
            with open(out) as f:
                lines_seen = [ln for ln in f if "<" in ln and not ln.rstrip().endswith("+++")]
            for n, ln in enumerate(lines_seen):
                text = ln.split(None, 1)[1]
                call = text.split("(", 1)[0]
                target = text.split("(", 1)[1].split(")", 1)[0].split(",")[0]
                target = os.path.basename(target.strip('<>"').split("<")[-1]) if target else ""
                key = (n, call, target)
                seen.setdefault(key, []).append(float(ln.rsplit("<", 1)[1].rstrip(">\n")) * 1e3)
        for (_, call, target), times in sorted(seen.items()):
            print(f"| {name} | {call} ({target}) | {statistics.median(times):.3f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="Release build directory of this tree")
    parser.add_argument("--before", help="Release build directory of the earlier commit")
    parser.add_argument("--work", default="/tmp/tioconv-commit-cost", help="where the data sets go")
    parser.add_argument("--sizes", default="100000,1000000,10000000")
    parser.add_argument("--before-sizes", default="100000,1000000")
    parser.add_argument("--repeat-sizes", default="10000000", help="sizes the repeat check is measured at")
    parser.add_argument("--modes", default="record,block")
    parser.add_argument("--record-most", type=int, default=10000000,
                        help="largest size measured record by record")
    parser.add_argument("--repeats", type=int, help="runs of each variant (default 21, 9, 5 by size)")
    parser.add_argument("--parts", default="durable,repeat,check,before,syncs")
    parser.add_argument("--strace", action="store_true", help="count the repeat check's system calls")
    args = parser.parse_args()

    tioconv = os.path.abspath(os.path.join(args.build, "tioconv"))
    tiogen = os.path.abspath(os.path.join(args.build, "tools", "tiogen"))
    sizes = [int(s) for s in args.sizes.split(",")]
    before_sizes = [int(s) for s in args.before_sizes.split(",")]
    repeat_sizes = [int(s) for s in args.repeat_sizes.split(",")]
    modes = args.modes.split(",")
    parts = args.parts.split(",")

    def repeats(lines):
        return args.repeats or REPEATS.get(lines, 5)

    os.makedirs(args.work, exist_ok=True)
    fs = subprocess.run(["df", "-T", args.work], capture_output=True, text=True).stdout.splitlines()[-1].split()
    print(f"nproc {os.cpu_count()}; {args.work} on {fs[0]} ({fs[1]}); load {os.getloadavg()[0]:.1f}")
    inputs = {n: make_inputs(tiogen, args.work, n) for n in sorted(set(sizes + before_sizes + repeat_sizes))}
    if "durable" in parts:
        measure_durable(tioconv, inputs, sizes, modes, args.record_most, repeats)
    if "repeat" in parts:
        for lines in repeat_sizes:
            measure_repeat(tioconv, inputs, lines, repeats, args.strace and lines == repeat_sizes[-1])
    if "check" in parts:
        measure_check_alone(tioconv, inputs, min(repeat_sizes), max(args.repeats or 0, 101))
    if "before" in parts and args.before:
        before = os.path.abspath(os.path.join(args.before, "tioconv"))
        measure_before(tioconv, before, inputs, before_sizes, modes, repeats)
    if "syncs" in parts and args.before:
        trace_syncs(tioconv, os.path.abspath(os.path.join(args.before, "tioconv")), inputs, max(before_sizes), 7)
    print(f"\nload at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
