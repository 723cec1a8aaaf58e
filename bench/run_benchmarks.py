#!/usr/bin/env python3
"""tioconv against the I/O floor.

Builds tioconv, tiogen and iofloor, makes line lists of each size with
tiogen (window covering the whole list), then in one run measures:

  * tioconv record by record and block-buffered (FORTBUFFERED=1), with
    LINOUT -1 (unit 12 only) and LINOUT 0 (units 12 and 14);
  * iofloor record and block on the same list: the same system calls, or
    the same bytes in blocks, with no conversion;
  * block-buffered and the block floor again on 2 processors (taskset -c 0,1
    for both);
  * the start-up time of a LINOUT -1 run that converts nothing (a window
    below the list), warm page cache;
  * the wall and CPU time (user + system, all threads) of every run, and
    the peak resident memory of every tioconv run;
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

TARGET_DEFAULT = 1.10  # record by record / per-record floor
TARGET_BLOCK = 1.3  # block / buffered floor, both LINOUT values
TARGET_BLOCK_2CPU = {-1: 2.0, 0: 1.3}  # the same on 2 processors
TARGET_SPEEDUP = 30.0  # record by record / block, LINOUT -1
TARGET_STARTUP_MS = 4.0
TARGET_RSS_MB = {-1: 16.0, 0: 40.0}
TWO_PROCESSORS = ["taskset", "-c", "0,1"]
OUTPUT_NAMES = ("fort.12", "fort.14", "floor.12", "floor.14")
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


def measure_size(tools, directory, controls, lines, repeats, startup, check, default_mode):
    tioconv, _, iofloor = tools
    rows = []
    floor_out = [os.path.join(directory, "floor.12"), os.path.join(directory, "floor.14")]
    for path in floor_out:
        open(path, "wb").close()
    kinds = ["floor block", "block", "floor block 2cpu", "block 2cpu"]
    if default_mode:
        kinds = ["floor record", "default"] + kinds
    for linout in (-1, 0):
        best = {}
        cpu = {}
        rss = {}
        digests = {}
        count = 0
        for _ in range(repeats):
            for kind in kinds:
                pinned = TWO_PROCESSORS if kind.endswith("2cpu") else []
                if kind.startswith("floor"):
                    outs = floor_out if linout == 0 else floor_out[:1]
                    seconds, used, _, _ = timed(pinned + [iofloor, kind.split()[1], "fort.11", str(lines)] + outs,
                                                directory)
                else:
                    reset_outputs(directory, controls[linout])
                    buffered = kind.startswith("block")
                    seconds, used, peak, report = timed(pinned + [tioconv], directory, tioconv_env(buffered),
                                                        peak=True)
                    rss[kind] = max(rss.get(kind, 0), peak)
                    count = converted(report)
                    if check and not pinned:
                        digests[kind] = digest(directory)
                if seconds < best.get(kind, float("inf")):
                    best[kind] = seconds
                    cpu[kind] = used
        for path in [os.path.join(directory, "run.out"), os.path.join(directory, "run.err")]:
            os.remove(path)
        reset_outputs(directory, controls[0])
        same = "-" if not check or not default_mode else ("yes" if digests["default"] == digests["block"] else "NO")
        net = {k: max(best[k] - startup[linout], 1e-9) for k in best if not k.startswith("floor")}
        per_line = {k: v / lines * 1e9 for k, v in best.items()}
        per_line.update({k: v / lines * 1e9 for k, v in net.items()})
        row = {
            "lines": lines, "linout": linout, "converted": count, "ns": per_line,
            "cpu": {k: v / lines * 1e9 for k, v in cpu.items()},
            "block_ratio": net["block"] / best["floor block"],
            "block_ratio_2cpu": net["block 2cpu"] / best["floor block 2cpu"],
            "rss_block": rss["block"] / 1024, "same": same,
        }
        if default_mode:
            row.update({"default_ratio": net["default"] / best["floor record"],
                        "speedup": best["default"] / best["block"], "rss_default": rss["default"] / 1024})
        rows.append(row)
    return rows


def verdict(name, value, target, at_most=True, unit=""):
    met = value <= target if at_most else value >= target
    sign = "<=" if at_most else ">="
    return f"  {'MET   ' if met else 'MISSED'} {name}: {value:.2f}{unit} (target {sign} {target:g}{unit})"


def print_rows(rows):
    print("wall ns/line (CPU ns/line, all threads): tioconv net of start-up; ratios to the floor of the same size,")
    print("LINOUT and processors; speed-up: record by record / block, whole runs")
    header = (f"{'lines':>9} {'LINOUT':>6} | {'floor rec':>9} {'default':>15} {'ratio':>5} | "
              f"{'floor blk':>13} {'block':>13} {'ratio':>5} | {'2 cpus: floor':>13} {'block':>13} {'ratio':>5} | "
              f"{'speedup':>7} | {'RSS MB def':>10} {'blk':>5} | same")
    print(header)
    print("-" * len(header))

    def pair(row, kind, width):
        if kind not in row["ns"]:
            return f"{'-':>{width}}"
        return f"{row['ns'][kind]:.1f} ({row['cpu'][kind]:.0f})".rjust(width)

    for r in rows:
        has_default = "default_ratio" in r
        default_ratio = f"{r['default_ratio']:>5.2f}" if has_default else f"{'-':>5}"
        speedup = f"{r['speedup']:>7.1f}" if has_default else f"{'-':>7}"
        rss_default = f"{r['rss_default']:>10.1f}" if has_default else f"{'-':>10}"
        print(f"{r['lines']:>9} {r['linout']:>6} | {pair(r, 'floor record', 9)} {pair(r, 'default', 15)} "
              f"{default_ratio} | {pair(r, 'floor block', 13)} {pair(r, 'block', 13)} {r['block_ratio']:>5.2f} | "
              f"{pair(r, 'floor block 2cpu', 13)} {pair(r, 'block 2cpu', 13)} {r['block_ratio_2cpu']:>5.2f} | "
              f"{speedup} | {rss_default} {r['rss_block']:>5.1f} | {r['same']}")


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
    args = parser.parse_args()

    tools = build(args.build)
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
                             n in default_sizes)

    print(f"machine: dd bs=1M to {args.work}: {dd:.1f} GB/s; memcpy: {copy:.1f} GB/s")
    print(f"start-up, nothing converted, warm cache: {startup * 1e3:.1f} ms with LINOUT -1, "
          f"{startup_full * 1e3:.1f} ms with LINOUT 0 (level tables read); "
          f"starting /bin/true the same way: {spawn * 1e3:.1f} ms")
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
            if r["linout"] < 0:
                print(verdict(f"default / block speed-up, {name}", r["speedup"], TARGET_SPEEDUP, False))
    print(verdict("start-up", startup * 1e3, TARGET_STARTUP_MS, unit=" ms"))
    for linout in (-1, 0):
        peaks = [r["rss_block"] for r in rows if r["linout"] == linout]
        peaks += [r["rss_default"] for r in rows if r["linout"] == linout and "rss_default" in r]
        print(verdict(f"peak RSS, LINOUT {linout}", max(peaks), TARGET_RSS_MB[linout], unit=" MB"))


if __name__ == "__main__":
    main()
