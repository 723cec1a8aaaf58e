"""The readers past the files of a plain run: empty files, records of other
lengths, damaged framing, the mapping, and the module without numpy."""
import os
import shutil
import struct
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import tioconv
from conftest import PYTHON_DIR


def framed(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


@pytest.mark.parametrize("reader, dtype", [
    (tioconv.read_control, tioconv.CONTROL), (tioconv.read_line_list, tioconv.PACKED_LINE),
    (tioconv.read_compact, tioconv.COMPACT_LINE), (tioconv.read_full, tioconv.FULL_LINE)])
def test_an_empty_file_gives_no_records(tmp_path, reader, dtype):
    path = tmp_path / "empty"
    path.write_bytes(b"")
    records = reader(str(path))
    assert len(records) == 0 and records.dtype == dtype


def test_computed_values_of_no_records(run_dir):
    control = tioconv.read_control(str(run_dir / "demo/fort.93"))[0]
    assert tioconv.grid_wavelengths(np.empty(0, tioconv.COMPACT_LINE), control).shape == (0,)
    lines = np.empty(0, tioconv.PACKED_LINE)
    assert tioconv.vacuum_wavelengths(lines).shape == tioconv.mass_numbers(lines).shape == (0,)
    assert [a.shape for a in tioconv.level_indices(lines)] == [(0,), (0,)]


def test_the_large_units_are_mapped_not_read(run_dir):
    for records in (tioconv.read_compact(str(run_dir / "demo/fort.12")), tioconv.read_full(str(run_dir / "demo/fort.14")),
                    tioconv.read_line_list(str(run_dir / "demo/fort.11"))):
        assert isinstance(records, np.memmap) and not records.flags.writeable


def test_records_of_other_lengths_keep_the_first_bytes_of_each(run_dir, tmp_path):
    record = (run_dir / "demo/fort.12").read_bytes()[:40]
    path = tmp_path / "mixed.12"
    path.write_bytes(framed(record[4:36] + b"\x07" * 8) + record)
    got = tioconv.read_compact(str(path))
    assert len(got) == 2 and got.tobytes() == record[4:36] * 2
    # A control record longer than its layout, as tioconv reads it.
    control = (run_dir / "demo/fort.93").read_bytes()
    path.write_bytes(framed(control[4:-4] + b"\x01" * 12))
    assert tioconv.read_control(str(path)).tobytes() == control[4:-4]


@pytest.mark.parametrize("what, damage, offset", [
    ("a cut final record", lambda b: b[:-3], lambda b: len(b) - 40),
    ("a trailing count changed", lambda b: b[:76] + struct.pack("<i", 33) + b[80:], lambda b: 40),
    ("a leading count changed", lambda b: b[:40] + struct.pack("<i", 31) + b[44:], lambda b: 40),
    ("a record shorter than the layout", lambda b: b + framed(b"\x00" * 16), len),
])
def test_damaged_framing_is_refused_at_its_record(run_dir, tmp_path, what, damage, offset):
    compact = (run_dir / "demo/fort.12").read_bytes()
    path = tmp_path / "broken.12"
    path.write_bytes(damage(compact))
    with pytest.raises(ValueError, match=f"at offset {offset(compact)} "):
        tioconv.read_compact(str(path))


def test_a_line_list_that_ends_in_part_of_a_record_is_refused(run_dir, tmp_path):
    path = tmp_path / "fort.11"
    path.write_bytes((run_dir / "demo/fort.11").read_bytes()[:16 * 3 + 10])
    with pytest.raises(ValueError, match="at offset 48$"):
        tioconv.read_line_list(str(path))


def test_without_numpy_one_line_names_the_package():
    hide_numpy = "import sys; sys.modules['numpy'] = None; import tioconv"
    run = subprocess.run([sys.executable, "-c", hide_numpy], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": PYTHON_DIR})
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr.count("\n") == 1 and "python3-numpy" in run.stderr and "Traceback" not in run.stderr


def test_the_project_builds_a_wheel_with_setuptools(tmp_path):
    build_meta = pytest.importorskip("setuptools.build_meta")
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
    wheels = tmp_path / "wheels"
    wheels.mkdir()
    here = os.getcwd()
    os.chdir(source)
    try:
        name = build_meta.build_wheel(str(wheels))
    finally:
        os.chdir(here)
    members = zipfile.ZipFile(wheels / name).namelist()
    assert {"tioconv/__init__.py", "tioconv/readers.py", "tioconv/layouts.py", "tioconv/values.py"} <= set(members)
    assert not any(m.startswith("tests/") for m in members)
