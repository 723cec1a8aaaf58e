"""The readers in a run's folder: the records NLINES counts and their
wavelengths, a run stopped as Ctrl-C stops it (its rerun journal beside the
control record), and arrays that outlive a cut of their file."""
import os
import signal
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tioconv
from conftest import PYTHON_DIR, new_run

COMPACT_FRAMED = 40


def nlines_of(folder):
    return int(tioconv.read_control(str(folder / "fort.93"))[0]["NLINES"])


def test_the_records_nlines_counts_each_with_its_wavelength(run_copy):
    path = str(run_copy / "fort.12")
    counted = nlines_of(run_copy)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        compact = tioconv.read_compact(path)
    assert len(compact) == counted > 0 and compact.dtype == tioconv.COMPACT_LINE_WL
    control = tioconv.read_control(str(run_copy / "fort.93"))[0]
    assert np.array_equal(compact["WL"], tioconv.grid_wavelengths(compact, control))
    # Air wavelengths (IFVAC 0) of lines whose vacuum wavelengths lie in the window: 0.14 nm below.
    assert control["WLBEG"] - 0.2 <= compact["WL"].min() and compact["WL"].max() <= control["WLEND"]
    alone = tioconv.read_compact(path, control=None)
    assert alone.dtype == tioconv.COMPACT_LINE
    assert all(np.array_equal(alone[field], compact[field]) for field in alone.dtype.names)

    # Records past the count (a run made without a journal, stopped) are left out, with a warning.
    with open(path, "ab") as f:
        f.write((run_copy / "fort.12").read_bytes()[:2 * COMPACT_FRAMED])
    with pytest.warns(tioconv.UncountedRecordsWarning, match=f"80 bytes past the {counted} records that NLINES of "):
        assert len(tioconv.read_compact(path)) == counted
    assert len(tioconv.read_compact(path, control=None)) == counted + 2

    # Fewer records than NLINES counts: out of step.
    os.truncate(path, (counted - 1) * COMPACT_FRAMED)
    with pytest.raises(tioconv.UnitFileError, match=f"holds {counted - 1} records, NLINES of .*fort.93 counts {counted}: "
                                                    "the files are out of step"):
        tioconv.read_compact(path)


def test_a_control_record_named_elsewhere_counts_and_places_the_records(run_copy, tmp_path):
    elsewhere = tmp_path / "lines"
    elsewhere.mkdir()
    (elsewhere / "fort.12").write_bytes((run_copy / "fort.12").read_bytes())
    assert "WL" not in tioconv.read_compact(str(elsewhere / "fort.12")).dtype.names
    compact = tioconv.read_compact(str(elsewhere / "fort.12"), control=run_copy / "fort.93")
    assert len(compact) == nlines_of(run_copy) and "WL" in compact.dtype.names


def test_a_control_record_that_places_no_grid_is_named(run_copy):
    control = bytearray((run_copy / "fort.93").read_bytes())
    control[4 + 2832:4 + 2840] = np.float64(0.0).tobytes()  # RATIOLG
    (run_copy / "fort.93").write_bytes(bytes(control))
    with pytest.raises(tioconv.UnitFileError, match=r"fort.93: WLBEG .* and RATIOLG 0.0 place no grid$"):
        tioconv.read_compact(str(run_copy / "fort.12"))
    assert len(tioconv.read_compact(str(run_copy / "fort.12"), mapped=True)) == nlines_of(run_copy)


@pytest.fixture
def stopped_run(programs, tmp_path):
    """A folder whose run was stopped by SIGINT inside its second write of
    unit 12, as Ctrl-C stops it: records appended, the journal left, NLINES 0."""
    folder = tmp_path / "stopped"
    new_run(programs, folder)
    run = subprocess.run([programs["TIOCONV_FAULTS"]], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, env={**os.environ, "TIOCONV_FAULT": "write:12:2:SIGINT"})
    assert run.returncode == -signal.SIGINT, run.stderr
    assert (folder / "fort.93-journal").exists() and os.path.getsize(folder / "fort.12") > 0
    return folder


def test_after_ctrl_c_no_record_is_counted_and_the_journal_is_said(stopped_run, programs):
    compact, full, control = (str(stopped_run / name) for name in ("fort.12", "fort.14", "fort.93"))
    journal = f"{stopped_run}/fort.93-journal: a run on these files did not finish"
    with pytest.warns(tioconv.UnfinishedRunWarning, match=f"^{journal} .*; only the 0 compact records counted before it"):
        assert len(tioconv.read_compact(compact)) == 0
    with pytest.warns(tioconv.UnfinishedRunWarning, match=f"^{journal} .*; only the 0 full records held before it"):
        assert len(tioconv.read_full(full)) == 0
    with pytest.warns(tioconv.UnfinishedRunWarning, match=f"^{journal} .*; NLINES 0 may count records of that run"):
        tioconv.read_control(control)
    for reader, path in ((tioconv.read_compact, compact), (tioconv.read_full, full), (tioconv.read_control, control)):
        with pytest.raises(tioconv.UnfinishedRunError, match=f"^{journal}"):
            reader(path, unfinished="error")
    with pytest.raises(ValueError, match="unfinished='ignore': say 'warn' or 'error'"):
        tioconv.read_compact(compact, unfinished="ignore")

    # The rerun undoes the stopped run and converts the window: every record counted, no warning.
    subprocess.run([programs["TIOCONV"]], cwd=stopped_run, check=True, capture_output=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(tioconv.read_compact(compact)) == nlines_of(stopped_run) > 0
        assert len(tioconv.read_full(full)) == nlines_of(stopped_run)


CUT_AFTER_READ = """
import os, sys, tioconv
path, mapped = sys.argv[1], sys.argv[2] == "mapped"
records = tioconv.read_compact(path, mapped=mapped)
os.truncate(path, 0)
print(int(records["IGRID"].sum()), len(records))
"""


@pytest.mark.parametrize("mapped", [False, True])
def test_an_array_read_outlives_a_cut_of_its_file_and_a_mapped_one_does_not(run_copy, mapped):
    path = run_copy / "fort.12"
    expected = tioconv.read_compact(str(path))
    run = subprocess.run([sys.executable, "-c", CUT_AFTER_READ, str(path), "mapped" if mapped else "read"],
                         capture_output=True, text=True, env={**os.environ, "PYTHONPATH": PYTHON_DIR})
    if mapped:
        assert run.returncode == -signal.SIGBUS, run
    else:
        assert run.returncode == 0, run.stderr
        assert run.stdout == f"{int(expected['IGRID'].sum())} {len(expected)}\n"
