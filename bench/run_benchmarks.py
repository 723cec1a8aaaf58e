#!/usr/bin/env python3
"""tioconv against the I/O floor.

Builds tioconv, tiogen and iofloor, makes line lists of each size with
tiogen (window covering the whole list), then in one run measures:

  * tioconv record by record and block-buffered (FORTBUFFERED=1), with
    LINOUT -1 (unit 12 only) and LINOUT 0 (units 12 and 14), and with
    --baseline an older tioconv the same way, side by side;
  * iofloor record, readahead and block on the same list: the system calls
    of record by record without and with reading the list ahead, or the
    same bytes in blocks, with no conversion;
  * block-buffered and the block floor again on 2 processors (taskset -c 0,1
    for both);
  * the start-up time of a LINOUT -1 run that converts nothing (a window
    below the list), warm page cache;
  * the wall and CPU time (user + system, all threads) of every run, and
    the peak resident memory of every tioconv run;
  * where perf stat can count them, the system calls and the instructions
    of one more run of each kind, per line (wall time on a shared machine
    is noisy; these are not); with --callgrind, the user-space instructions
    of one run of each kind under valgrind's callgrind, which counts them
    exactly where the processor's counters cannot be read;
  * the machine's limits: dd of 1 MiB blocks to the work directory's file
    system, and memcpy.

Before every timed run the outputs of every variant are emptied and the
file systems synced, so that no run pays for another's write-back. Per-line
times of tioconv leave out the start-up time; ratios compare them with the
floor of the same size, LINOUT and processors. Each figure is the best of
--repeats runs. Prints the tables and the verdict on each target.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTROL_DATA = 4  # the control record's data start after its count
OFFSET_WLBEG = 2800
OFFSET_LINOUT = 2844

TARGET_DEFAULT = 0.75  # record by record / per-record floor
TARGET_DEFAULT_READAHEAD = 1.10  # record by record / read-ahead per-record floor
TARGET_BLOCK = 1.3  # block / buffered floor, both LINOUT values
TARGET_BLOCK_2CPU = {-1: 2.0, 0: 1.3}  # the same on 2 processors
TARGET_SPEEDUP = 30.0  # record by record / block, LINOUT -1
TARGET_STARTUP_MS = 4.0
TARGET_RSS_MB = {-1: 16.0, 0: 40.0}
TWO_PROCESSORS = ["taskset", "-c", "0,1"]
OUTPUT_NAMES = ("fort.12", "fort.14", "floor.12", "floor.14")
PERF = "/usr/bin/perf"
PERF_EVENTS = {"raw_syscalls:sys_enter": "syscalls", "instructions": "instructions"}
PEAK_TOOL = "/usr/bin/time"  # GNU time: the peak of the program itself

def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", "tioconv", "tiogen", "iofloor"],
                   check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(build_dir, "tioconv"), os.path.join(build_dir, "tools", "tiogen"),
            os.path.join(build_dir, "bench", "iofloor"))


def empty_outputs(directory):
    """Every variant's outputs emptied: nothing of an earlier run is left to write back."""
    for name in OUTPUT_NAMES:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            open(path, "wb").close()


def timed(argv, cwd, env=None, peak=False):
    """Wall seconds, CPU seconds, peak resident kB (0 when not asked) and
    standard output of one run."""
    # Earlier runs' data still going to the disk would hold this run's writes
    # to the disk's pace (the largest runs write 2.7 GB): start from none.
    empty_outputs(cwd)
    os.sync()
    peak_file = os.path.join(cwd, "run.peak")
    # The resident peak a parent reports for its child includes the parent's
    # own at the moment it started the child; a small program in between
    # reports tioconv's alone.
    if peak and os.path.exists(PEAK_TOOL):
        argv = [PEAK_TOOL, "-f", "%M", "-o", peak_file] + argv
    else:
        peak = False
    with open(os.path.join(cwd, "run.out"), "w+b") as out, open(os.path.join(cwd, "run.err"), "w+b") as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(argv)} in {cwd} failed: {err.read().decode()}")
        resident = 0
        if peak:
            with open(peak_file) as f:
                resident = int(f.read().split()[-1])
        return seconds, usage.ru_utime + usage.ru_stime, resident, out.read().decode()


def perf_events():
    """The events of PERF_EVENTS that perf stat counts here (none without perf)."""
    if not os.path.exists(PERF):
        return []
    events = []
    for event in PERF_EVENTS:
        probe = subprocess.run([PERF, "stat", "-x,", "-e", event, "true"], capture_output=True, text=True)
        value = probe.stderr.strip().splitlines()[-1].split(",")[0] if probe.stderr.strip() else ""
        if probe.returncode == 0 and value.isdigit():
            events.append(event)
    return events


def counted(argv, cwd, env, events):
    """The counts of `events` over one run of argv (all threads and children)."""
    empty_outputs(cwd)
    out_file = os.path.join(cwd, "run.perf")
    with open(os.path.join(cwd, "run.out"), "wb") as out:
        subprocess.run([PERF, "stat", "-x,", "-o", out_file, "-e", ",".join(events)] + argv, cwd=cwd, env=env,
                       stdout=out, stderr=subprocess.DEVNULL, check=True)
    counts = {}
    with open(out_file) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2] in events and fields[0].isdigit():
                counts[PERF_EVENTS[fields[2]]] = int(fields[0])
    os.remove(out_file)
    return counts


def callgrind_instructions(argv, cwd, env):
    """The user-space instructions of one run of argv under callgrind (all threads)."""
    empty_outputs(cwd)
    out_file = os.path.join(cwd, "run.callgrind")
    with open(os.path.join(cwd, "run.out"), "wb") as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"] + argv, cwd=cwd,
                       env=env, stdout=out, stderr=subprocess.DEVNULL, check=True)
    total = 0
    with open(out_file) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    os.remove(out_file)
    return total


def converted(report):
    """Lines converted, from the summary line "N IS LAST LINE" (N = lines - 1)."""
    for line in report.splitlines():
        if line.endswith(" IS LAST LINE"):
            return int(line.split()[0]) + 1
    return 0


def patch_control(path, offset, fmt, *values):
    with open(path, "r+b") as f:
        f.seek(CONTROL_DATA + offset)
        f.write(struct.pack(fmt, *values))


def tioconv_env(buffered):
    env = {k: v for k, v in os.environ.items() if not k.startswith("FORT")}
    if buffered:
        env["FORTBUFFERED"] = "1"
    return env


def reset_outputs(directory, control):
    empty_outputs(directory)
    for unit in ("fort.12", "fort.14"):
        open(os.path.join(directory, unit), "wb").close()
    shutil.copyfile(control, os.path.join(directory, "fort.93"))


def digest(directory):
    h = hashlib.sha256()
    for unit in ("fort.12", "fort.14", "fort.93"):
        with open(os.path.join(directory, unit), "rb") as f:
            for piece in iter(lambda: f.read(1 << 22), b""):
                h.update(piece)
    return h.hexdigest()


def make_inputs(tiogen, work, lines):
    directory = os.path.join(work, f"lines{lines}")
    generated = os.path.join(directory, "control.tiogen")  # fort.93 as tiogen wrote it
    if not os.path.exists(generated):
        subprocess.run([tiogen, "--force", "--lines", str(lines), "--range", "400:800", "--window", "399:801",
                        "--linout", "0", "--seed", "1", directory], check=True, stdout=subprocess.DEVNULL)
        shutil.copyfile(os.path.join(directory, "fort.93"), generated)
    controls = {}
    for linout in (-1, 0):
        path = os.path.join(directory, f"control.linout{linout}")
        shutil.copyfile(generated, path)
        patch_control(path, OFFSET_LINOUT, "<i", linout)
        controls[linout] = path
    for linout in (-1, 0):
        below = os.path.join(directory, f"control.below.linout{linout}")
        shutil.copyfile(controls[linout], below)
        patch_control(below, OFFSET_WLBEG, "<dd", 100.0, 101.0)
        controls[("below", linout)] = below
    return directory, controls


def measure_startup(tioconv, directory, controls, repeats, linout):
    best = None
    for _ in range(repeats):
        reset_outputs(directory, controls[("below", linout)])
        seconds, _, _, _ = timed([tioconv], directory, tioconv_env(False))
        best = seconds if best is None else min(best, seconds)
    return best


def machine_limits(iofloor, work):
    """dd of 1 MiB blocks to the work directory's file system, and memcpy, in GB/s (best of 3)."""
    target = os.path.join(work, "dd.out")
    dd = 0.0
    for _ in range(3):
        os.sync()
        start = time.perf_counter()
        subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=1M", "count=1024"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dd = max(dd, (1 << 30) / (time.perf_counter() - start) / 1e9)
        os.remove(target)
    copy = max(float(subprocess.run([iofloor, "memcpy", "4096"], check=True, capture_output=True,
                                    text=True).stdout) for _ in range(3))
    return dd, copy


# What each kind of run is: the program (a floor's mode, or which tioconv),
# FORTBUFFERED, and whether it runs on 2 processors.
def kinds_for(default_mode, baseline):
    kinds = ["floor block", "block", "floor block 2cpu", "block 2cpu"]
    if baseline:
        kinds += ["block base", "block 2cpu base"]
    if default_mode:
        kinds = ["floor record", "floor readahead", "default"] + (["default base"] if baseline else []) + kinds
    return kinds


def argv_of(kind, tools, baseline, lines, outs):
    tioconv, _, iofloor = tools
    pinned = TWO_PROCESSORS if "2cpu" in kind else []
    if kind.startswith("floor"):
        return pinned + [iofloor, kind.split()[1], "fort.11", str(lines)] + outs
    return pinned + [baseline if kind.endswith(" base") else tioconv]


def measure_size(tools, directory, controls, lines, repeats, startup, check, default_mode, baseline, events,
                 callgrind):
    rows = []
    floor_out = [os.path.join(directory, "floor.12"), os.path.join(directory, "floor.14")]
    for path in floor_out:
        open(path, "wb").close()
    kinds = kinds_for(default_mode, baseline)
    for linout in (-1, 0):
        best = {}
        cpu = {}
        rss = {}
        digests = {}
        count = 0
        outs = floor_out if linout == 0 else floor_out[:1]

        def environment(kind):
            if kind.startswith("floor"):
                return None
            reset_outputs(directory, controls[linout])
            return tioconv_env(kind.startswith("block"))

        for _ in range(repeats):
            for kind in kinds:
                argv = argv_of(kind, tools, baseline, lines, outs)
                env = environment(kind)
                if kind.startswith("floor"):
                    seconds, used, _, _ = timed(argv, directory)
                else:
                    seconds, used, peak, report = timed(argv, directory, env, peak=True)
                    rss[kind] = max(rss.get(kind, 0), peak)
                    count = converted(report)
                    if check and "2cpu" not in kind and not kind.endswith(" base"):
                        digests[kind] = digest(directory)
                if seconds < best.get(kind, float("inf")):
                    best[kind] = seconds
                    cpu[kind] = used
        counts = {}
        if events:
            for kind in kinds:
                argv = argv_of(kind, tools, baseline, lines, outs)
                counts[kind] = {k: v / lines for k, v in counted(argv, directory, environment(kind), events).items()}
        if callgrind:
            # The instructions do not depend on the processors given: runs on 2 are left out.
            for kind in (k for k in kinds if "2cpu" not in k):
                argv = argv_of(kind, tools, baseline, lines, outs)
                used = callgrind_instructions(argv, directory, environment(kind))
                counts.setdefault(kind, {})["callgrind"] = used / lines
        for path in [os.path.join(directory, "run.out"), os.path.join(directory, "run.err")]:
            os.remove(path)
        reset_outputs(directory, controls[0])
        same = "-" if not check or not default_mode else ("yes" if digests["default"] == digests["block"] else "NO")
        net = {k: max(best[k] - startup[linout], 1e-9) for k in best if not k.startswith("floor")}
        per_line = {k: v / lines * 1e9 for k, v in best.items()}
        per_line.update({k: v / lines * 1e9 for k, v in net.items()})
        row = {
            "lines": lines, "linout": linout, "converted": count, "ns": per_line, "kinds": kinds,
            "cpu": {k: v / lines * 1e9 for k, v in cpu.items()}, "counts": counts,
            "block_ratio": net["block"] / best["floor block"],
            "block_ratio_2cpu": net["block 2cpu"] / best["floor block 2cpu"],
            "rss_block": rss["block"] / 1024, "same": same,
        }
        if default_mode:
            row.update({"default_ratio": net["default"] / best["floor record"],
                        "default_readahead_ratio": net["default"] / best["floor readahead"],
                        "speedup": best["default"] / best["block"], "rss_default": rss["default"] / 1024})
        rows.append(row)
    return rows


def verdict(name, value, target, at_most=True, unit=""):
    met = value <= target if at_most else value >= target
    sign = "<=" if at_most else ">="
    return f"  {'MET   ' if met else 'MISSED'} {name}: {value:.2f}{unit} (target {sign} {target:g}{unit})"


def print_rows(rows):
    print("per line: wall ns (tioconv net of start-up), CPU ns (user + system, all threads), and where perf")
    print("counts them system calls and instructions (of all threads, user and kernel as perf may count),")
    print("and with --callgrind the user-space instructions callgrind counts")
    header = (f"{'lines':>9} {'LINOUT':>6}  {'kind':<17} {'wall ns':>9} {'CPU ns':>9} {'calls':>7} {'instr':>9}"
              f" {'callgrind':>9}  {'RSS MB':>6}")
    print(header)
    print("-" * len(header))
    for r in rows:
        for kind in r["kinds"]:
            counts = r["counts"].get(kind, {})
            calls = f"{counts['syscalls']:.3f}" if "syscalls" in counts else "-"
            instructions = f"{counts['instructions']:.0f}" if "instructions" in counts else "-"
            exact = f"{counts['callgrind']:.0f}" if "callgrind" in counts else "-"
            rss = {"default": r.get("rss_default"), "block": r["rss_block"]}.get(kind)
            print(f"{r['lines']:>9} {r['linout']:>6}  {kind:<17} {r['ns'][kind]:>9.1f} {r['cpu'][kind]:>9.1f} "
                  f"{calls:>7} {instructions:>9} {exact:>9}  {'-' if rss is None else f'{rss:.1f}':>6}")
    print()
    print("ratios: tioconv net of start-up / the floor of the same size, LINOUT and processors; speed-up:")
    print("record by record / block, whole runs; base: the --baseline tioconv's CPU time / this one's")
    header = (f"{'lines':>9} {'LINOUT':>6} | {'def/rec':>7} {'def/ra':>6} | {'blk/floor':>9} {'2cpu':>6} | "
              f"{'speedup':>7} | {'CPU base/this: def':>18} {'blk':>5} {'2cpu':>5} | same")
    print(header)
    print("-" * len(header))

    def ratio(value, width, digits=2):
        return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"

    for r in rows:
        cpu = r["cpu"]

        def base(kind):
            return cpu[kind + " base"] / cpu[kind] if kind + " base" in cpu else None

        print(f"{r['lines']:>9} {r['linout']:>6} | {ratio(r.get('default_ratio'), 7)} "
              f"{ratio(r.get('default_readahead_ratio'), 6)} | {ratio(r['block_ratio'], 9)} "
              f"{ratio(r['block_ratio_2cpu'], 6)} | {ratio(r.get('speedup'), 7, 1)} | {ratio(base('default'), 18)} "
              f"{ratio(base('block'), 5)} {ratio(base('block 2cpu'), 5)} | {r['same']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="build directory")
    parser.add_argument("--work", default="/tmp/tioconv-bench", help="directory for the generated inputs")
    parser.add_argument("--sizes", default="100000,1000000,10000000", help="line counts, comma-separated")
    parser.add_argument("--default-sizes", default=None,
                        help="sizes at which record by record runs too (default: all of --sizes)")
    parser.add_argument("--repeats", type=int, default=3, help="runs per figure (the best counts)")
    parser.add_argument("--no-check", action="store_true", help="skip comparing the two modes' files")
    parser.add_argument("--tioconv", default=None, help="measure this tioconv instead of the one built (an older one, say)")
    parser.add_argument("--baseline", default=None, help="an older tioconv measured beside this one in the same run")
    parser.add_argument("--callgrind", default=None,
                        help="sizes (comma-separated) at which each kind also runs once under callgrind")
    args = parser.parse_args()

    tools = build(args.build)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    events = perf_events()
    callgrind_sizes = [int(s) for s in args.callgrind.split(",")] if args.callgrind else []
    if args.tioconv is not None:
        tools = (os.path.abspath(args.tioconv),) + tools[1:]
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    default_sizes = sizes if args.default_sizes is None else [int(s) for s in args.default_sizes.split(",")]
    inputs = {n: make_inputs(tools[1], args.work, n) for n in sizes}

    dd, copy = machine_limits(tools[2], args.work)
    first_dir, first_controls = inputs[sizes[0]]
    startup = measure_startup(tools[0], first_dir, first_controls, 10, -1)
    startup_full = measure_startup(tools[0], first_dir, first_controls, 10, 0)
    spawn = min(timed(["true"], first_dir)[0] for _ in range(10))
    rows = []
    for n in sizes:
        directory, controls = inputs[n]
        # The largest size is slow record by record: fewer repeats.
        repeats = args.repeats if n < 10_000_000 else max(1, args.repeats - 2)
        rows += measure_size(tools, directory, controls, n, repeats, {-1: startup, 0: startup_full},
                             not args.no_check,
                             n in default_sizes, baseline, events, n in callgrind_sizes)

    print(f"machine: dd bs=1M to {args.work}: {dd:.1f} GB/s; memcpy: {copy:.1f} GB/s")
    print(f"start-up, nothing converted, warm cache: {startup * 1e3:.1f} ms with LINOUT -1, "
          f"{startup_full * 1e3:.1f} ms with LINOUT 0 (level tables read); "
          f"starting /bin/true the same way: {spawn * 1e3:.1f} ms")
    counted_events = ", ".join(PERF_EVENTS[e] for e in events) if events else "nothing (perf stat cannot count here)"
    print(f"perf stat counts: {counted_events}")
    print_rows(rows)

    print("targets:")
    for r in rows:
        if r["lines"] < 1_000_000:
            continue
        name = f"{r['lines']} lines, LINOUT {r['linout']}"
        print(verdict(f"block / buffered floor, {name}", r["block_ratio"], TARGET_BLOCK))
        print(verdict(f"block / buffered floor, 2 processors, {name}", r["block_ratio_2cpu"],
                      TARGET_BLOCK_2CPU[r["linout"]]))
        if "default_ratio" in r:
            print(verdict(f"default / per-record floor, {name}", r["default_ratio"], TARGET_DEFAULT))
            print(verdict(f"default / read-ahead per-record floor, {name}", r["default_readahead_ratio"],
                          TARGET_DEFAULT_READAHEAD))
            if r["linout"] < 0:
                print(verdict(f"default / block speed-up, {name}", r["speedup"], TARGET_SPEEDUP, False))
        for kind in ("block", "block 2cpu"):
            if kind + " base" in r["cpu"]:
                print(verdict(f"{kind} CPU time / the baseline's, {name}", r["cpu"][kind] / r["cpu"][kind + " base"],
                              1.0))
    print(verdict("start-up", startup * 1e3, TARGET_STARTUP_MS, unit=" ms"))
    for linout in (-1, 0):
        peaks = [r["rss_block"] for r in rows if r["linout"] == linout]
        peaks += [r["rss_default"] for r in rows if r["linout"] == linout and "rss_default" in r]
        print(verdict(f"peak RSS, LINOUT {linout}", max(peaks), TARGET_RSS_MB[linout], unit=" MB"))


if __name__ == "__main__":
    main()
