#!/usr/bin/env python3
"""tioconv against the I/O floor, the targets of block and default mode checked.

Builds tioconv, tiogen and iofloor, makes line lists of each size with
tiogen (window covering the whole list), and then, for each size and each
LINOUT (-1: unit 12 only; 0: units 12 and 14), times in interleaved pairs:

  * block mode (FORTBUFFERED=1) against the buffered floor (iofloor block),
    on every processor and on 2 (taskset -c 0,1, both of the pair);
  * at the sizes of --default-sizes, the default mode (record by record)
    against the read-ahead floor (iofloor readahead);

each pair as one untimed run of the program (the same size), then
program, floor, floor, program, --pairs times: every ratio is one run of
the program over the floor's run beside it, both whole processes (exec,
loading and exit included alike), and the figures are the medians, with
the range of the ratios. Wall and CPU time (user + system, all threads)
come from the same runs. Besides:

  * a dd row: the bytes of each size's outputs written with dd bs=1M to the
    work directory (into the page cache, as the runs write);
  * the fixed cost: a block run of LINOUT -1 whose window holds the list's
    first code alone against the floor's process moving one line, as the
    median of the differences of interleaved pairs;
  * with --callgrind SIZES, the user-space instructions a line of the
    block runs and of the floor under valgrind's callgrind, whole program
    divided by lines;
  * the bytes of units 12, 14 and 93 of both modes compared.

Sizes whose outputs (program's and floor's) would fill more than half the
free space of the work directory are left out for that LINOUT, and said so.
Before every timed run the outputs are emptied and the file systems synced.
Prints the tables and the verdict on each target.
"""

import argparse
import hashlib
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTROL_DATA = 4  # the control record's data start after its count
OFFSET_WLBEG = 2800
OFFSET_LINOUT = 2844
PACKED_LENGTH = 16
WLCODESTEP = 4.999998750699306e-7
OUTPUT_BYTES = {-1: 40, 0: 40 + 232}  # framed records a line writes

TARGET_BLOCK = 1.10  # block / buffered floor, wall, every size, LINOUT, processors
TARGET_BLOCK_CPU = 1.50  # the same, CPU time
TARGET_DEFAULT = 1.05  # default / read-ahead floor, wall
TARGET_INSTRUCTIONS = {-1: 120, 0: 250}  # a line, callgrind, whole program
TARGET_FIXED_MS = 0.5  # a run of LINOUT -1 above the floor's process
BLOCK_TARGET_SIZES = (1_000_000, 10_000_000, 100_000_000)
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



def first_code_control(directory, control, out):
    """A control whose window holds the list's first code alone."""
    with open(os.path.join(directory, "fort.11"), "rb") as f:
        code = struct.unpack("<i", f.read(4))[0]
    wl = math.exp(code * WLCODESTEP)
    shutil.copyfile(control, out)
    # From below the list to just past the first code: the next code is 5e-7 of it away.
    patch_control(out, OFFSET_WLBEG, "<dd", wl * 0.999, wl * (1 + 1e-7))
    return out


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


# The two sides of a pair: (name, program or floor mode, FORTBUFFERED, pinned).
def pairs_for(lines, default_sizes):
    pairs = [(("block", "tioconv", True, False), ("floor block", "block", None, False)),
             (("block 2cpu", "tioconv", True, True), ("floor block 2cpu", "block", None, True))]
    if lines in default_sizes:
        pairs.append((("default", "tioconv", False, False), ("floor readahead", "readahead", None, False)))
    return pairs


def run_side(side, tools, directory, control, lines, outs):
    """One timed run of one side of a pair: wall s, CPU s, peak kB, report."""
    name, program, buffered, pinned = side
    tioconv, _, iofloor = tools
    prefix = TWO_PROCESSORS if pinned else []
    if program == "tioconv":
        reset_outputs(directory, control)
        return timed(prefix + [tioconv], directory, tioconv_env(buffered), peak=True)
    return timed(prefix + [iofloor, program, "fort.11", str(lines)] + outs, directory)


def measure_pair(pair, tools, directory, control, lines, outs, repeats):
    """Interleaved runs of a pair: one untimed run of the program, then
    program, floor, floor, program, `repeats` times. The walls and CPU times
    of each side, the ratios of neighbouring runs, the program's last report
    and peak."""
    program, floor = pair
    run_side(program, tools, directory, control, lines, outs)
    walls = {0: [], 1: []}
    cpus = {0: [], 1: []}
    wall_ratios, cpu_ratios = [], []
    peak, report = 0, ""
    for _ in range(repeats):
        runs = {}
        for order, side in enumerate((0, 1, 1, 0)):
            seconds, used, resident, out = run_side(pair[side], tools, directory, control, lines, outs)
            runs[order] = (seconds, used)
            walls[side].append(seconds)
            cpus[side].append(used)
            if side == 0:
                peak, report = max(peak, resident), out
        for a, b in ((0, 1), (3, 2)):
            wall_ratios.append(runs[a][0] / runs[b][0])
            cpu_ratios.append(runs[a][1] / runs[b][1])
    return {"walls": walls, "cpus": cpus, "wall_ratios": wall_ratios, "cpu_ratios": cpu_ratios, "peak": peak,
            "report": report}


def dd_seconds(work, size_bytes, repeats):
    """Median seconds of dd bs=1M writing size_bytes to the work directory."""
    target = os.path.join(work, "dd.out")
    count = max(1, math.ceil(size_bytes / (1 << 20)))
    times = []
    for _ in range(repeats):
        if os.path.exists(target):
            open(target, "wb").close()
        os.sync()
        start = time.perf_counter()
        subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=1M", f"count={count}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    os.remove(target)
    return statistics.median(times)


def measure_fixed_cost(tools, directory, control, outs, repeats):
    """Median of (tioconv - floor) whole-process seconds, interleaved, a block run
    converting the first code's lines against the floor moving one line."""
    tioconv, _, iofloor = tools
    differences = []

    def program():
        reset_outputs(directory, control)
        return timed([tioconv], directory, tioconv_env(True))[0]

    def floor():
        return timed([iofloor, "block", "fort.11", "1"] + outs, directory)[0]

    program()
    for _ in range(repeats):
        a1, b1, b2, a2 = program(), floor(), floor(), program()
        differences += [a1 - b1, a2 - b2]
    return statistics.median(differences), min(differences), max(differences)


def callgrind_row(tools, directory, controls, lines):
    """Instructions a line: block mode of each LINOUT and the floor's."""
    tioconv, _, iofloor = tools
    floor_out = [os.path.join(directory, "floor.12"), os.path.join(directory, "floor.14")]
    counts = {}
    for linout in (-1, 0):
        reset_outputs(directory, controls[linout])
        counts[("block", linout)] = callgrind_instructions([tioconv], directory, tioconv_env(True)) / lines
        outs = floor_out if linout == 0 else floor_out[:1]
        counts[("floor", linout)] = callgrind_instructions([iofloor, "block", "fort.11", str(lines)] + outs,
                                                           directory, None) / lines
    reset_outputs(directory, controls[0])
    return counts


def same_bytes(tools, directory, control):
    """Whether both modes write the same units 12, 14 and 93."""
    digests = []
    for buffered in (False, True):
        reset_outputs(directory, control)
        timed([tools[0]], directory, tioconv_env(buffered))
        digests.append(digest(directory))
    return digests[0] == digests[1]


def median_range(values):
    return statistics.median(values), min(values), max(values)


def verdict(name, value, target, unit=""):
    met = value <= target
    return f"  {'MET   ' if met else 'MISSED'} {name}: {value:.2f}{unit} (target <= {target:g}{unit})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="build directory")
    parser.add_argument("--work", default="/tmp/tioconv-bench", help="directory for the generated inputs")
    parser.add_argument("--sizes", default="1000000,10000000,100000000", help="line counts, comma-separated")
    parser.add_argument("--default-sizes", default="1000000",
                        help="sizes at which record by record runs too (comma-separated; a 10^7-line run of it "
                             "takes a minute)")
    parser.add_argument("--pairs", type=int, default=3, help="interleaved rounds (two ratios each) per figure")
    parser.add_argument("--callgrind", default="1000000",
                        help="sizes (comma-separated) whose block runs are counted under callgrind; '' for none")
    parser.add_argument("--tioconv", default=None, help="measure this tioconv instead of the one built")
    parser.add_argument("--no-check", action="store_true", help="skip comparing the two modes' files")
    args = parser.parse_args()

    tools = build(os.path.abspath(args.build))
    if args.tioconv is not None:
        tools = (os.path.abspath(args.tioconv),) + tools[1:]
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    default_sizes = {int(s) for s in args.default_sizes.split(",") if s}
    callgrind_sizes = {int(s) for s in args.callgrind.split(",") if s}
    inputs = {n: make_inputs(tools[1], args.work, n) for n in sizes}
    load_before = os.getloadavg()

    rows, dd_rows, skipped, counts, same = [], [], [], {}, {}
    for n in sizes:
        directory, controls = inputs[n]
        floor_out = [os.path.join(directory, "floor.12"), os.path.join(directory, "floor.14")]
        for path in floor_out:
            open(path, "wb").close()
        for linout in (-1, 0):
            needed = 2 * n * OUTPUT_BYTES[linout]
            if needed > free_bytes(args.work) / 2:
                skipped.append((n, linout, needed))
                continue
            outs = floor_out if linout == 0 else floor_out[:1]
            for pair in pairs_for(n, default_sizes):
                result = measure_pair(pair, tools, directory, controls[linout], n, outs, args.pairs)
                rows.append({"lines": n, "linout": linout, "pair": (pair[0][0], pair[1][0]), **result,
                             "converted": converted(result["report"])})
            dd_rows.append((n, linout, n * OUTPUT_BYTES[linout], dd_seconds(args.work, n * OUTPUT_BYTES[linout],
                                                                              args.pairs)))
            empty_outputs(directory)
        if not args.no_check and n in default_sizes:
            same[n] = same_bytes(tools, directory, controls[0])
        if n in callgrind_sizes:
            counts[n] = callgrind_row(tools, directory, controls, n)
        empty_outputs(directory)
        for name in ("run.out", "run.err", "run.peak"):
            if os.path.exists(os.path.join(directory, name)):
                os.remove(os.path.join(directory, name))

    first_dir, first_controls = inputs[sizes[0]]
    one_code = first_code_control(first_dir, first_controls[-1], os.path.join(first_dir, "control.firstcode"))
    fixed = measure_fixed_cost(tools, first_dir, one_code, [os.path.join(first_dir, "floor.12")], 2 * args.pairs)
    empty_outputs(first_dir)
    load_after = os.getloadavg()

    print(f"processors: {os.cpu_count()}; load average before {load_before[0]:.1f}, after {load_after[0]:.1f}; "
          f"{args.pairs} interleaved rounds a figure (2 ratios each)")
    print("per line: medians of wall and CPU ns (user + system, all threads) of whole processes; ratios: median "
          "[range] of program / floor beside it")
    header = (f"{'lines':>9} {'LINOUT':>6}  {'program':<10} {'floor':<16} {'wall ns':>8} {'floor':>8} "
              f"{'ratio [range]':>19}  {'CPU ns':>8} {'floor':>8} {'CPU ratio':>9}  {'RSS MB':>6}")
    print(header)
    print("-" * len(header))
    for r in rows:
        n = r["lines"]
        wall = [statistics.median(r["walls"][s]) / n * 1e9 for s in (0, 1)]
        cpu = [statistics.median(r["cpus"][s]) / n * 1e9 for s in (0, 1)]
        ratio, low, high = median_range(r["wall_ratios"])
        cpu_ratio = statistics.median(r["cpu_ratios"])
        print(f"{n:>9} {r['linout']:>6}  {r['pair'][0]:<10} {r['pair'][1]:<16} {wall[0]:>8.1f} {wall[1]:>8.1f} "
              f"{ratio:>5.2f} [{low:.2f}-{high:.2f}]  {cpu[0]:>8.1f} {cpu[1]:>8.1f} {cpu_ratio:>9.2f}  "
              f"{r['peak'] / 1024:>6.1f}")
    for n, linout, size_bytes, seconds in dd_rows:
        print(f"{n:>9} {linout:>6}  {'dd bs=1M':<10} {f'{size_bytes / 1e9:.2f} GB':<16} "
              f"{seconds / n * 1e9:>8.1f} {'':>8} {f'{size_bytes / seconds / 1e9:.1f} GB/s':>19}")
    for n, linout, needed in skipped:
        print(f"{n:>9} {linout:>6}  left out: its outputs take {needed / 1e9:.1f} GB, more than half the free space")
    median, low, high = fixed
    print(f"fixed cost: a block run of LINOUT -1 converting the first code's lines, over the floor's process "
          f"moving one line: {median * 1e3:.2f} ms [{low * 1e3:.2f}-{high * 1e3:.2f}]")
    for n, c in sorted(counts.items()):
        print(f"callgrind, {n} lines, instructions a line (whole program): block {c[('block', -1)]:.0f} "
              f"(LINOUT -1), {c[('block', 0)]:.0f} (LINOUT 0); floor {c[('floor', -1)]:.0f}, {c[('floor', 0)]:.0f}")
    for n, equal in sorted(same.items()):
        print(f"both modes wrote the same units 12, 14 and 93 at {n} lines: {'yes' if equal else 'NO'}")

    print("targets:")
    for r in rows:
        n, linout, (program, _) = r["lines"], r["linout"], r["pair"]
        name = f"{program}, {n} lines, LINOUT {linout}"
        if program.startswith("block") and n in BLOCK_TARGET_SIZES:
            print(verdict(f"{name}: wall / buffered floor", statistics.median(r["wall_ratios"]), TARGET_BLOCK))
            print(verdict(f"{name}: CPU / buffered floor's", statistics.median(r["cpu_ratios"]), TARGET_BLOCK_CPU))
        elif program == "default":
            print(verdict(f"{name}: wall / read-ahead floor", statistics.median(r["wall_ratios"]), TARGET_DEFAULT))
    for n, c in sorted(counts.items()):
        for linout in (-1, 0):
            print(verdict(f"instructions a line, block, {n} lines, LINOUT {linout}", c[("block", linout)],
                          TARGET_INSTRUCTIONS[linout]))
    print(verdict("fixed cost above the floor's process, LINOUT -1", median * 1e3, TARGET_FIXED_MS, " ms"))
    if any(not equal for equal in same.values()):
        print("  MISSED both modes' bytes the same")


if __name__ == "__main__":
    main()
