"""Times the Python module (python/tioconv) and the README's Python section,
which uses it, and tiodump's plots, on the outputs of large runs.

For each size N it makes a line list of N lines with tiogen (a window that
covers it all, full line records on), converts it with tioconv in blocks, and
then, with the files in the page cache, times:
  - read_compact on unit 12 (the N compact records NLINES counts, read into
    memory with their wavelengths, every count checked) and read_full on
    unit 14 (N full records), best of --repeats; the same with mapped=True
    (a view of the mapped file, every count checked, which touches every
    page);
  - the peak resident memory of a process that reads unit 12 (or 14) into
    memory, less that of one that only imports the module, beside the
    file's size (GNU time, Debian's time);
  - read_line_list on the line list, and read_control on the control record;
  - the README's section as written, once;
  - read_each_record, the record-by-record walk that control records longer
    than their layout take, on unit 12, at the smallest size only;
  - tiodump --plot of every record of unit 12 and of unit 14: wall time, best
    of --repeats, and the peak resident memory of that run.

usage: /usr/bin/python3 bench/python_reader.py [--sizes 1000000,10000000]
       [--repeats 3] [--work DIR] [--tiogen PATH] [--tioconv PATH] [--tiodump PATH]
The module needs numpy (Debian: python3-numpy, for /usr/bin/python3).
"""
import argparse
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def readme_section():
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    found = re.search(r"<!-- readme-python-begin -->\n.*?```python\n(.*?)```\n.*?<!-- readme-python-end -->", text, re.S)
    if not found:
        sys.exit("README.md has no Python section between its markers")
    return found.group(1)


def make_run(tiogen, tioconv, work, lines):
    """A directory holding demo/ after a run over all N lines; made once."""
    directory = os.path.join(work, f"lines{lines}")
    demo = os.path.join(directory, "demo")
    done = os.path.join(directory, "converted")
    if not os.path.exists(done):
        os.makedirs(directory, exist_ok=True)
        subprocess.run([tiogen, "--force", "--lines", str(lines), "--range", "400:800", "--window", "399:801",
                        "--linout", "0", demo], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tioconv], cwd=demo, check=True, stdout=subprocess.DEVNULL,
                       env={**os.environ, "FORTBUFFERED": "1"})
        open(done, "w").close()
    return directory


def best(repeats, action):
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = action()
        seconds.append(time.perf_counter() - start)
        del result
    return min(seconds)


def peak_mb(command):
    """Wall seconds and peak resident MB of one run of `command`. The peak
    is GNU time's: a child's own figure, as reported to this process, would
    include this process's mapped files at the moment it was started."""
    gnu_time = os.path.exists("/usr/bin/time")
    start = time.perf_counter()
    run = subprocess.run((["/usr/bin/time", "-f", "%M"] if gnu_time else []) + command,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)}: status {run.returncode}: {run.stderr}")
    return seconds, int(run.stderr.split()[-1]) / 1024 if gnu_time else float("nan")


def timed_plot(tiodump, file, svg):
    return peak_mb([tiodump, "--plot", svg, file])


def reader_peak_mb(reader, file):
    """Peak resident MB of a process that reads `file` into memory, less
    that of one that only imports the module."""
    code = "import sys, tioconv; " + (f"tioconv.{reader}(sys.argv[1])" if reader else "")
    return peak_mb([sys.executable, "-c", code, file])[1] - (reader_peak_mb(None, file) if reader else 0.0)


def plot_figures(tiodump, path, directory, repeats):
    """Best wall time and the peak memory of the plots of units 12 and 14."""
    figures = []
    for unit in (12, 14):
        runs = [timed_plot(tiodump, path[unit], os.path.join(directory, f"plot{unit}.svg")) for _ in range(repeats)]
        figures += [min(seconds for seconds, _ in runs), max(mb for _, mb in runs)]
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1000000,10000000")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", default="/tmp/tioconv-bench-python")
    parser.add_argument("--tiogen", default=os.path.join(ROOT, "build", "tools", "tiogen"))
    parser.add_argument("--tioconv", default=os.path.join(ROOT, "build", "tioconv"))
    parser.add_argument("--tiodump", default=os.path.join(ROOT, "build", "tools", "tiodump"))
    args = parser.parse_args()
    if not all(os.path.exists(p) for p in (args.tiogen, args.tioconv, args.tiodump)):
        subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build")], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "-j4", "--target", "tioconv", "tiogen", "tiodump"],
                       check=True, stdout=subprocess.DEVNULL)

    sys.path.insert(0, os.path.join(ROOT, "python"))
    import tioconv
    code = readme_section()
    sizes = [int(s) for s in args.sizes.split(",")]

    print("seconds, best of %d (the README section: once); files in the page cache" % args.repeats)
    print(f"{'records':>9} | {'unit 12':>8} {'mapped':>8} {'unit 14':>8} {'mapped':>8} {'unit 11':>8} {'unit 93':>8} | "
          f"{'section':>8} | {'each, 12':>8} | {'MB/s 14':>8}")
    print("-" * 109)
    plots, memory = [], []
    env_path = os.path.join(ROOT, "python")
    os.environ["PYTHONPATH"] = env_path + os.pathsep + os.environ.get("PYTHONPATH", "")
    for lines in sizes:
        directory = make_run(os.path.abspath(args.tiogen), os.path.abspath(args.tioconv), args.work, lines)
        demo = os.path.join(directory, "demo")
        path = {unit: os.path.join(demo, f"fort.{unit}") for unit in (11, 12, 14, 93)}
        for read, unit in ((tioconv.read_compact, 12), (tioconv.read_full, 14)):  # warm the page cache, check the count
            got = len(read(path[unit]))
            if got != lines:
                sys.exit(f"{path[unit]}: {got} records, expected {lines}")
        t12 = best(args.repeats, lambda: tioconv.read_compact(path[12]))
        m12 = best(args.repeats, lambda: tioconv.read_compact(path[12], mapped=True))
        t14 = best(args.repeats, lambda: tioconv.read_full(path[14]))
        m14 = best(args.repeats, lambda: tioconv.read_full(path[14], mapped=True))
        t11 = best(args.repeats, lambda: tioconv.read_line_list(path[11]))
        t93 = best(args.repeats, lambda: tioconv.read_control(path[93]))
        os.chdir(directory)
        start = time.perf_counter()
        names = {}
        exec(compile(code, "README.md", "exec"), names)
        whole = time.perf_counter() - start
        del names
        each = (f"{best(1, lambda: tioconv.read_each_record(path[12], tioconv.COMPACT_LINE)):8.2f}"
                if lines == min(sizes) else f"{'':>8}")
        rate = os.path.getsize(path[14]) / t14 / 1e6
        print(f"{lines:>9} | {t12:8.3f} {m12:8.3f} {t14:8.3f} {m14:8.3f} {t11:8.3f} {t93:8.4f} | {whole:8.2f} | "
              f"{each} | {rate:8.0f}")
        memory.append((lines, [(os.path.getsize(path[unit]) / 2**20, reader_peak_mb(reader, path[unit]))
                               for reader, unit in (("read_compact", 12), ("read_full", 14))]))
        plots.append((lines, plot_figures(os.path.abspath(args.tiodump), path, directory, args.repeats)))
    print()
    print("peak resident MB of a process that reads the file into memory (less one that imports the module alone),")
    print("beside the file's MB")
    print(f"{'records':>9} | {'unit 12':>8} {'file':>8} | {'unit 14':>8} {'file':>8}")
    print("-" * 47)
    for lines, ((f12, p12), (f14, p14)) in memory:
        print(f"{lines:>9} | {p12:8.0f} {f12:8.0f} | {p14:8.0f} {f14:8.0f}")
    print()
    print("tiodump --plot of every record: seconds (best of %d) and peak resident MB" % args.repeats)
    print(f"{'records':>9} | {'unit 12 s':>9} {'MB':>6} | {'unit 14 s':>9} {'MB':>6}")
    print("-" * 47)
    for lines, (s12, mb12, s14, mb14) in plots:
        print(f"{lines:>9} | {s12:9.2f} {mb12:6.0f} | {s14:9.2f} {mb14:6.0f}")

if __name__ == "__main__":
    main()
