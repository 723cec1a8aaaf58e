"""Times the README's Python section on the outputs of large runs.

For each size N it makes a line list of N lines with tiogen (a window that
covers it all, full line records on), converts it with tioconv in blocks, and
then, with the files in the page cache, times what the README's code does:
  - read_records on unit 12 (N compact records) and unit 14 (N full records),
    the one-go path, best of --repeats;
  - numpy.fromfile on the line list, and read_records on the control record;
  - the whole section as written, once (it also decodes the line list);
  - read_each_record, the record-by-record path the reader falls back on for
    files of mixed lengths, on unit 12, at the smallest size only.

usage: /usr/bin/python3 bench/python_reader.py [--sizes 1000000,10000000]
       [--repeats 3] [--work DIR] [--tiogen PATH] [--tioconv PATH]
The README code needs numpy (Debian: python3-numpy, for /usr/bin/python3).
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
    found = re.search(r"<!-- readme-python-begin -->\n```python\n(.*?)```\n<!-- readme-python-end -->", text, re.S)
    if not found:
        sys.exit("README.md has no Python section between its markers")
    return found.group(1)


def definitions(code):
    """The section up to its first read: imports, dtypes and functions."""
    return code[:code.index("\ncontrol = ")]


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1000000,10000000")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", default="/tmp/tioconv-bench-python")
    parser.add_argument("--tiogen", default=os.path.join(ROOT, "build", "tools", "tiogen"))
    parser.add_argument("--tioconv", default=os.path.join(ROOT, "build", "tioconv"))
    args = parser.parse_args()
    if not (os.path.exists(args.tiogen) and os.path.exists(args.tioconv)):
        subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build")], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "-j4", "--target", "tioconv", "tiogen"],
                       check=True, stdout=subprocess.DEVNULL)

    code = readme_section()
    names = {}
    exec(compile(definitions(code), "README.md", "exec"), names)
    np, read_records, read_each_record = names["np"], names["read_records"], names["read_each_record"]
    sizes = [int(s) for s in args.sizes.split(",")]

    print("seconds, best of %d (the whole section: once); files in the page cache" % args.repeats)
    print(f"{'records':>9} | {'unit 12':>8} {'unit 14':>8} {'unit 11':>8} {'unit 93':>8} | {'section':>8} | "
          f"{'each, 12':>8} | {'MB/s 14':>8}")
    print("-" * 91)
    for lines in sizes:
        directory = make_run(os.path.abspath(args.tiogen), os.path.abspath(args.tioconv), args.work, lines)
        demo = os.path.join(directory, "demo")
        path = {unit: os.path.join(demo, f"fort.{unit}") for unit in (11, 12, 14, 93)}
        for unit in (12, 14):  # warm the page cache, and check the count
            got = len(read_records(path[unit], names["compact_dtype" if unit == 12 else "full_dtype"]))
            if got != lines:
                sys.exit(f"{path[unit]}: {got} records, expected {lines}")
        t12 = best(args.repeats, lambda: read_records(path[12], names["compact_dtype"]))
        t14 = best(args.repeats, lambda: read_records(path[14], names["full_dtype"]))
        t11 = best(args.repeats, lambda: np.fromfile(path[11], dtype=names["packed_dtype"]))
        t93 = best(args.repeats, lambda: read_records(path[93], names["control_dtype"]))
        os.chdir(directory)
        start = time.perf_counter()
        with open(os.devnull, "w") as quiet:
            saved, sys.stdout = sys.stdout, quiet
            try:
                exec(compile(code, "README.md", "exec"), {})
            finally:
                sys.stdout = saved
        whole = time.perf_counter() - start
        each = (f"{best(1, lambda: read_each_record(path[12], names['compact_dtype'])):8.2f}"
                if lines == min(sizes) else f"{'':>8}")
        rate = os.path.getsize(path[14]) / t14 / 1e6
        print(f"{lines:>9} | {t12:8.3f} {t14:8.3f} {t11:8.3f} {t93:8.4f} | {whole:8.2f} | {each} | {rate:8.0f}")


if __name__ == "__main__":
    main()
