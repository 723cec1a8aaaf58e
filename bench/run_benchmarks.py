#!/usr/bin/env python3
"""tioconv against the I/O floor.

Builds tioconv, tiogen and iofloor, makes line lists of each size with
tiogen (window covering the whole list), then in one run measures:

  * tioconv record by record and block-buffered (FORTBUFFERED=1), with
    LINOUT -1 (unit 12 only) and LINOUT 0 (units 12 and 14);
  * iofloor record and block on the same list: the same system calls, or
    the same bytes in blocks, with no conversion;
  * the start-up time (tables and the 22.6 MB level tables, a window below
    the list so nothing is searched or converted), warm page cache;
  * the peak resident memory of every tioconv run.

Per-line times of tioconv leave out the start-up time; ratios compare them
with the floor of the same size and LINOUT. Each figure is the best of
--repeats runs. Prints one table and the verdict on each target.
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
TARGET_BLOCK_NOFULL = 3.0  # block, LINOUT -1 / buffered floor
TARGET_BLOCK_FULL = 1.5  # block, LINOUT 0 / buffered floor
TARGET_SPEEDUP = 20.0  # record by record / block
TARGET_STARTUP_MS = 15.0
TARGET_RSS_MB = 40.0


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", "tioconv", "tiogen", "iofloor"],
                   check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(build_dir, "tioconv"), os.path.join(build_dir, "tools", "tiogen"),
            os.path.join(build_dir, "bench", "iofloor"))


def timed(argv, cwd, env=None):
    """Wall seconds, peak resident kB and standard output of one run."""
    # Earlier runs' data still going to the disk would hold this run's writes
    # to the disk's pace (the largest runs write 2.7 GB): start from none.
    os.sync()
    with open(os.path.join(cwd, "run.out"), "w+b") as out, open(os.path.join(cwd, "run.err"), "w+b") as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(argv)} in {cwd} failed: {err.read().decode()}")
        return seconds, usage.ru_maxrss, out.read().decode()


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
    below = os.path.join(directory, "control.below")
    shutil.copyfile(controls[0], below)
    patch_control(below, OFFSET_WLBEG, "<dd", 100.0, 101.0)
    controls["below"] = below
    return directory, controls


def measure_startup(tioconv, directory, controls, repeats):
    best = None
    for _ in range(repeats):
        reset_outputs(directory, controls["below"])
        seconds, _, _ = timed([tioconv], directory, tioconv_env(False))
        best = seconds if best is None else min(best, seconds)
    return best


def measure_size(tools, directory, controls, lines, repeats, startup, check):
    tioconv, _, iofloor = tools
    rows = []
    floor_out = [os.path.join(directory, "floor.12"), os.path.join(directory, "floor.14")]
    for linout in (-1, 0):
        best = {}
        rss = {}
        digests = {}
        for _ in range(repeats):
            for kind in ("floor record", "default", "floor block", "block"):
                if kind.startswith("floor"):
                    for path in floor_out:
                        open(path, "wb").close()
                    outs = floor_out if linout == 0 else floor_out[:1]
                    seconds, _, _ = timed([iofloor, kind.split()[1], "fort.11", str(lines)] + outs, directory)
                else:
                    reset_outputs(directory, controls[linout])
                    seconds, peak, report = timed([tioconv], directory, tioconv_env(kind == "block"))
                    rss[kind] = max(rss.get(kind, 0), peak)
                    count = converted(report)
                    if check:
                        digests[kind] = digest(directory)
                best[kind] = min(best.get(kind, seconds), seconds)
        for path in floor_out + [os.path.join(directory, "run.out"), os.path.join(directory, "run.err")]:
            os.remove(path)
        reset_outputs(directory, controls[0])
        same = "-" if not check else ("yes" if digests["default"] == digests["block"] else "NO")
        net = {k: max(best[k] - startup, 1e-9) for k in ("default", "block")}
        rows.append({
            "lines": lines, "linout": linout, "converted": count,
            "floor_record": best["floor record"] / lines * 1e9,
            "default": net["default"] / lines * 1e9,
            "floor_block": best["floor block"] / lines * 1e9,
            "block": net["block"] / lines * 1e9,
            "default_ratio": net["default"] / best["floor record"],
            "block_ratio": net["block"] / best["floor block"],
            "speedup": best["default"] / best["block"],
            "rss_default": rss["default"] / 1024, "rss_block": rss["block"] / 1024,
            "same": same,
        })
    return rows


def verdict(name, value, target, at_most=True, unit=""):
    met = value <= target if at_most else value >= target
    sign = "<=" if at_most else ">="
    return f"  {'MET   ' if met else 'MISSED'} {name}: {value:.2f}{unit} (target {sign} {target:g}{unit})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="build directory")
    parser.add_argument("--work", default="/tmp/tioconv-bench", help="directory for the generated inputs")
    parser.add_argument("--sizes", default="100000,1000000,10000000", help="line counts, comma-separated")
    parser.add_argument("--repeats", type=int, default=3, help="runs per figure (the best counts)")
    parser.add_argument("--no-check", action="store_true", help="skip comparing the two modes' files")
    args = parser.parse_args()

    tools = build(args.build)
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    inputs = {n: make_inputs(tools[1], args.work, n) for n in sizes}

    first_dir, first_controls = inputs[sizes[0]]
    startup = measure_startup(tools[0], first_dir, first_controls, 10)
    rows = []
    for n in sizes:
        directory, controls = inputs[n]
        # The largest size is slow record by record: fewer repeats.
        repeats = args.repeats if n < 10_000_000 else max(1, args.repeats - 2)
        rows += measure_size(tools, directory, controls, n, repeats, startup, not args.no_check)

    print(f"start-up (tables and level tables, warm cache): {startup * 1e3:.1f} ms")
    print("per-line ns: tioconv net of start-up; ratios to the floor of the same size and LINOUT")
    header = (f"{'lines':>9} {'converted':>9} {'LINOUT':>6} | {'floor rec':>9} {'default':>8} {'ratio':>6} | "
              f"{'floor blk':>9} {'block':>8} {'ratio':>6} | {'speedup':>7} | {'RSS MB def':>10} {'blk':>5} | same")
    print(header)
    print("-" * len(header))
    for r in rows:
        print(f"{r['lines']:>9} {r['converted']:>9} {r['linout']:>6} | {r['floor_record']:>9.1f} {r['default']:>8.1f} "
              f"{r['default_ratio']:>6.2f} | {r['floor_block']:>9.1f} {r['block']:>8.1f} {r['block_ratio']:>6.2f} | "
              f"{r['speedup']:>7.1f} | {r['rss_default']:>10.1f} {r['rss_block']:>5.1f} | {r['same']}")

    largest = [r for r in rows if r["lines"] == max(sizes)]
    print(f"targets (at {max(sizes)} lines):")
    for r in largest:
        print(verdict(f"default / per-record floor, LINOUT {r['linout']}", r["default_ratio"], TARGET_DEFAULT))
        target = TARGET_BLOCK_NOFULL if r["linout"] < 0 else TARGET_BLOCK_FULL
        print(verdict(f"block / buffered floor, LINOUT {r['linout']}", r["block_ratio"], target))
        print(verdict(f"default / block speed-up, LINOUT {r['linout']}", r["speedup"], TARGET_SPEEDUP, False))
    print(verdict("start-up", startup * 1e3, TARGET_STARTUP_MS, unit=" ms"))
    print(verdict("peak RSS, all runs", max(max(r["rss_default"], r["rss_block"]) for r in rows),
                  TARGET_RSS_MB, unit=" MB"))


if __name__ == "__main__":
    main()
