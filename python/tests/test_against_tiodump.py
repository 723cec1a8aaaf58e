"""The README's Python section, run as written on a converted run, reads
every value tiodump prints for the same files; the module's computed values
(wavelengths, mass numbers, level indices, IGRIDBEG) are tiodump's too."""
import csv
import io
import os
import re
import subprocess

import numpy as np

import tioconv
from conftest import ROOT


def readme_section():
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    found = re.search(r"<!-- readme-python-begin -->\n.*?```python\n(.*?)```\n.*?<!-- readme-python-end -->", text, re.S)
    assert found, "README.md has no Python section between its markers"
    return found.group(1)


def dump(tiodump, *args):
    out = subprocess.run([tiodump, "--csv", *args], check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


class Comparison:
    """Collects every value that differs, so that one run names them all."""

    def __init__(self):
        self.failures = []

    def same(self, what, python_value, dump_text, close=False):
        """Integers and stored floats exactly; computed wavelengths to 1e-15."""
        value = np.asarray(python_value)
        if value.dtype.kind == "S":
            ok = value.tobytes().decode("latin-1") == dump_text
        elif close:
            ok = abs(float(value) - float(dump_text)) <= 1e-15 * abs(float(dump_text))
        elif value.dtype.kind == "f":
            ok = value == value.dtype.type(dump_text)
        else:
            ok = int(value) == int(dump_text)
        if not ok:
            self.failures.append(f"{what}: Python read {python_value!r}, tiodump printed {dump_text!r}")

    def check(self):
        assert not self.failures, f"{len(self.failures)} values differ:\n" + "\n".join(self.failures[:20])


def test_readme_section_reads_what_tiodump_shows(run_dir, programs, monkeypatch):
    monkeypatch.chdir(run_dir)
    names = {}
    exec(compile(readme_section(), "README.md", "exec"), names)
    tiodump = programs["TIODUMP"]
    compare = Comparison()

    control = names["control"]
    row = dump(tiodump, "demo/fort.93")[0]
    for field in control.dtype.names:
        if field != "DECKJ":
            compare.same("control " + field, control[field], row[field])
    compare.same("control DECKJ min", control["DECKJ"].min(), row["DECKJ_MIN"])
    compare.same("control DECKJ max", control["DECKJ"].max(), row["DECKJ_MAX"])
    compare.same("control IGRIDBEG", tioconv.first_grid_index(control), row["IGRIDBEG"])

    lines = names["lines"]
    rows = dump(tiodump, "demo/fort.11")
    assert len(rows) == len(lines) > 0
    wlvac, mass = tioconv.vacuum_wavelengths(lines), tioconv.mass_numbers(lines)
    ilev1, ilev2 = tioconv.level_indices(lines)
    for i, row in enumerate(rows):
        for field in ("IWL", "ISOCODE", "LOGCODE1", "LOGCODE2", "LOGCODE3"):
            compare.same(f"line {i + 1} {field}", lines[field][i], row[field])
        compare.same(f"line {i + 1} WLVAC", wlvac[i], row["WLVAC"], close=True)
        compare.same(f"line {i + 1} MASSNO", mass[i], row["MASSNO"])
        compare.same(f"line {i + 1} ILEV1", ilev1[i], row["ILEV1"])
        compare.same(f"line {i + 1} ILEV2", ilev2[i], row["ILEV2"])

    compact = names["compact"]
    rows = dump(tiodump, "--control", "demo/fort.93", "demo/fort.12")
    assert len(rows) == len(compact) > 0
    assert "WL" in compact.dtype.names
    for i, row in enumerate(rows):
        for field in compact.dtype.names:
            compare.same(f"compact {i + 1} {field}", compact[field][i], row[field], close=field == "WL")

    full = names["full"]
    rows = dump(tiodump, "demo/fort.14")
    assert len(rows) == len(full) > 0
    for i, row in enumerate(rows):
        for field in full.dtype.names:
            value = full[field][i]
            if np.ndim(value) == 0:
                compare.same(f"full {i + 1} {field}", value, row[field])
            else:
                for k, element in enumerate(value):
                    compare.same(f"full {i + 1} {field}[{k + 1}]", element, row[f"{field}[{k + 1}]"])
    compare.check()
