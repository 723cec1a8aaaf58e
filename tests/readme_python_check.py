"""Runs the Python section of README.md exactly as written and checks what it
read against tiodump's CSV view of the same files.

usage: readme_python_check.py README.md WORKDIR TIODUMP
WORKDIR holds demo/ with fort.11, fort.12, fort.14 and fort.93 after a run.
Exit status 0 when every value agrees; a missing numpy fails.
"""
import csv
import io
import os
import re
import struct
import subprocess
import sys

import numpy as np


def snippet(readme):
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"<!-- readme-python-begin -->\n```python\n(.*?)```\n<!-- readme-python-end -->", text, re.S)
    if not found:
        sys.exit("README.md has no Python section between its markers")
    return found.group(1)


def dump(tiodump, *args):
    out = subprocess.run([tiodump, "--csv", *args], check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


FAILURES = []


def same(what, python_value, dump_text, close=False):
    """Integers and stored floats exactly; computed wavelengths to 1e-15."""
    value = np.asarray(python_value)
    if value.dtype.kind == "S":
        ok = value.tobytes().decode("latin-1") == dump_text
    elif value.dtype.kind == "f" and not close:
        ok = value == value.dtype.type(dump_text)
    elif close:
        ok = abs(float(value) - float(dump_text)) <= 1e-15 * abs(float(dump_text))
    else:
        ok = int(value) == int(dump_text)
    if not ok:
        FAILURES.append(f"{what}: Python read {python_value!r}, tiodump printed {dump_text!r}")


def check_reader_paths(names):
    """The README's reader past the uniform files of a run: records of other
    lengths are walked one by one (the first bytes of each, as tioconv reads
    them), and a count that breaks the framing anywhere is refused."""
    read_records = names["read_records"]
    compact_dtype = names["compact_dtype"]
    compact = open("demo/fort.12", "rb").read()
    record = compact[:40]

    def framed(data):
        return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))

    mixed = framed(record[4:36] + b"\x07" * 8) + record
    with open("mixed.12", "wb") as f:
        f.write(mixed)
    got = read_records("mixed.12", compact_dtype)
    if len(got) != 2 or got.tobytes() != record[4:36] * 2:
        FAILURES.append(f"records of 40 and 32 bytes: read {len(got)} records {got!r}")

    broken = {
        "a cut final record": (compact[:-3], len(compact) - 40),
        "a trailing count changed": (compact[:76] + struct.pack("<i", 33) + compact[80:], 40),
        "a leading count changed": (compact[:40] + struct.pack("<i", 31) + compact[44:], 40),
        "a record shorter than the layout": (compact + framed(b"\x00" * 16), len(compact)),
    }
    for what, (data, offset) in broken.items():
        with open("broken.12", "wb") as f:
            f.write(data)
        try:
            read_records("broken.12", compact_dtype)
            FAILURES.append(f"{what}: read without complaint")
        except ValueError as error:
            if f"at offset {offset} " not in str(error):
                FAILURES.append(f"{what}: {error} (expected offset {offset})")


def main():
    readme, workdir, tiodump = sys.argv[1:4]
    tiodump = os.path.abspath(tiodump)
    code = snippet(os.path.abspath(readme))
    os.chdir(workdir)
    names = {}
    exec(compile(code, "README.md", "exec"), names)

    control = names["control"]
    row = dump(tiodump, "demo/fort.93")[0]
    for field in control.dtype.names:
        if field != "DECKJ":
            same("control " + field, control[field], row[field])
    same("control DECKJ min", control["DECKJ"].min(), row["DECKJ_MIN"])
    same("control DECKJ max", control["DECKJ"].max(), row["DECKJ_MAX"])
    same("control IGRIDBEG", names["igridbeg"], row["IGRIDBEG"])

    lines = names["lines"]
    rows = dump(tiodump, "demo/fort.11")
    if len(rows) != len(lines):
        FAILURES.append(f"line list: Python read {len(lines)} records, tiodump {len(rows)}")
    for i, row in enumerate(rows):
        for field in ("IWL", "ISOCODE", "LOGCODE1", "LOGCODE2", "LOGCODE3"):
            same(f"line {i + 1} {field}", lines[field][i], row[field])
        same(f"line {i + 1} WLVAC", names["wlvac"][i], row["WLVAC"], close=True)
        same(f"line {i + 1} MASSNO", names["mass"][i], row["MASSNO"])
        same(f"line {i + 1} ILEV1", names["ilev1"][i], row["ILEV1"])
        same(f"line {i + 1} ILEV2", names["ilev2"][i], row["ILEV2"])

    compact = names["compact"]
    rows = dump(tiodump, "--control", "demo/fort.93", "demo/fort.12")
    if len(rows) != len(compact) or len(rows) == 0:
        FAILURES.append(f"compact: Python read {len(compact)} records, tiodump {len(rows)}")
    for i, row in enumerate(rows):
        for field in compact.dtype.names:
            same(f"compact {i + 1} {field}", compact[field][i], row[field])
        same(f"compact {i + 1} WL", names["wl"][i], row["WL"], close=True)

    full = names["full"]
    rows = dump(tiodump, "demo/fort.14")
    if len(rows) != len(full) or len(rows) == 0:
        FAILURES.append(f"full: Python read {len(full)} records, tiodump {len(rows)}")
    for i, row in enumerate(rows):
        for field in full.dtype.names:
            value = full[field][i]
            if np.ndim(value) == 0:
                same(f"full {i + 1} {field}", value, row[field])
            else:
                for k, element in enumerate(value):
                    same(f"full {i + 1} {field}[{k + 1}]", element, row[f"{field}[{k + 1}]"])

    check_reader_paths(names)

    for failure in FAILURES[:20]:
        print(failure)
    print(f"{len(FAILURES)} values differ")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
