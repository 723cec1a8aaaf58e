"""Readers of the unit files, each returning a numpy structured array.

Every file is read into memory by default, so that the array stays sound
whatever later happens to the file (a rerun's undo and `tiodump --repair`
cut units 12 and 14). mapped=True gives a read-only view of the mapped file
instead: no copy, but the process is killed by SIGBUS when it touches a
record after the file was cut below it.

Every frame's counts are checked against the unit's record length (unit 12
exactly 32 data bytes, unit 14 exactly 224, unit 93 at least 2848); a
record of any other length, a damaged frame or a file that ends inside a
record raises UnitFileError with the record's number and offset.

With the control record beside unit 12 (fort.93 in the same folder), only
the records its NLINES counts are returned, each with its wavelength WL.
A rerun journal beside the control record (a run that did not finish)
is warned about, or refused with unfinished="error"; only what the files
held before that run is returned.
"""
import os
import warnings

import numpy as np

from . import frames, layouts, runfolder
from .errors import UncountedRecordsWarning, UnitFileError
from .values import grid_of


def read_control(path, *, unfinished="warn"):
    """The control records of unit 93 (tioconv reads the first): an array
    of one record or more. An empty file, or one whose first record is no
    control record, raises UnitFileError. A journal beside it is warned
    about (or refused): NLINES may then count records the next run takes
    back."""
    runfolder.check_unfinished_choice(unfinished)
    records = read_control_records(path)
    found = runfolder.unfinished_run(path)
    if found is not None:
        journal, start = found
        before = "" if start.NLINES is None else f" (before it: {start.NLINES})"
        runfolder.report_unfinished(journal, unfinished, f"NLINES {int(records[0]['NLINES'])} may count records "
                                    f"of that run{before}", 3)
    return records


def read_control_records(path):
    records = frames.read_at_least(path, layouts.CONTROL, frames.CONTROL_RULE)
    if len(records) == 0:
        raise UnitFileError(path, "holds no control record: the file is empty (a run stops on it with failure 24)")
    return records


def read_compact(path, control="beside", *, unfinished="warn", mapped=False):
    """The compact line records of unit 12.

    control: the control file that counts them; by default the fort.93
    beside `path`, if there is one; None reads every record of the file,
    without the control record. With a control record, only the first
    NLINES records are returned (UncountedRecordsWarning when the file
    holds more), UnitFileError when the file holds fewer, and each record
    has its wavelength WL (nm) on the control record's grid.
    mapped: a read-only view of the mapped file, without WL (see the
    module's help for its caveat); grid_wavelengths(records, control)
    gives the wavelengths.
    """
    runfolder.check_unfinished_choice(unfinished)
    control_path = runfolder.control_path_for(path, control)
    if control_path is None:
        return read_unit(path, layouts.COMPACT_LINE, frames.COMPACT_RULE, mapped)[0]
    record = read_control_records(control_path)[0]
    counted = counted_compact(control_path, record, unfinished)
    if mapped:
        records, size = read_unit(path, layouts.COMPACT_LINE, frames.COMPACT_RULE, True, counted)
    else:
        grid = grid_of(record, control_path)
        records, size = frames.read_exact(path, layouts.COMPACT_LINE, frames.COMPACT_RULE, counted,
                                          layouts.COMPACT_LINE_WL, grid.fill_wavelengths)
    check_counted(path, control_path, records, size, counted, frames.COMPACT_RULE)
    return records


def counted_compact(control_path, record, unfinished):
    """How many compact records are counted: NLINES, or under a journal the
    NLINES before its run."""
    nlines = int(record["NLINES"])
    found = runfolder.unfinished_run(control_path)
    if found is not None:
        journal, start = found
        if start.NLINES is not None:
            nlines = start.NLINES
        runfolder.report_unfinished(journal, unfinished, f"only the {nlines} compact records counted before it "
                                    f"are returned", 4)
    if nlines < 0:
        raise UnitFileError(control_path, f"NLINES is {nlines}: no count of records")
    return nlines


def check_counted(path, control_path, records, size, counted, rule):
    framed_length = rule.length + frames.FRAME_OVERHEAD
    if len(records) < counted:
        raise UnitFileError(path, f"holds {len(records)} records, NLINES of {control_path} counts {counted}: "
                            f"the files are out of step (tiodump --check names the mend)")
    past = size - counted * framed_length
    if past > 0 and runfolder.unfinished_run(control_path) is None:
        warnings.warn(UncountedRecordsWarning(
            f"{path}: {past} bytes past the {counted} records that NLINES of {control_path} counts are "
            f"left out (tiodump --check says why)"), stacklevel=3)


def read_full(path, control="beside", *, unfinished="warn", mapped=False):
    """The full line records of unit 14. Every record of the file, but
    under a rerun journal beside the control record (by default the
    fort.93 beside `path`) only those unit 14 held before its run."""
    runfolder.check_unfinished_choice(unfinished)
    limit = None
    found = runfolder.unfinished_run(runfolder.control_path_for(path, control))
    if found is not None:
        journal, start = found
        length = start.lengths.get(14)
        framed_length = frames.FULL_RULE.length + frames.FRAME_OVERHEAD
        if length is not None and length % framed_length == 0:
            limit = length // framed_length
        what = "every record is returned" if limit is None else f"only the {limit} full records held before it are returned"
        runfolder.report_unfinished(journal, unfinished, what, 3)
    records = read_unit(path, layouts.FULL_LINE, frames.FULL_RULE, mapped, limit)[0]
    if limit is not None and len(records) < limit:
        raise UnitFileError(path, f"holds {len(records)} records, fewer than the {limit} that {found[0]} notes "
                            f"before its run: not the file that run appended to, or cut since")
    return records


def read_unit(path, layout, rule, mapped, limit=None):
    """Records of exactly one length: (records, size of the file)."""
    if mapped:
        return frames.map_exact(path, layout, rule, limit)
    return frames.read_exact(path, layout, rule, limit)


def read_line_list(path, *, mapped=False):
    """The packed line list of unit 11 (16-byte records, no frame)."""
    size = os.path.getsize(path)
    length = layouts.PACKED_LINE.itemsize
    whole = size // length
    if whole * length != size:
        raise UnitFileError(path, f"ends in a part of a record ({size - whole * length} bytes)", whole * length, whole + 1)
    if whole == 0:
        return np.empty(0, dtype=layouts.PACKED_LINE)
    if mapped:
        return np.memmap(path, dtype=layouts.PACKED_LINE, mode="r", shape=(whole,))
    return np.fromfile(path, dtype=layouts.PACKED_LINE, count=whole)


def read_framed(path, dtype, *, exact=True, mapped=False):
    """Every framed record of a file, as an array of `dtype`: records of
    exactly dtype.itemsize data bytes, or (exact=False) of at least that
    many, keeping the first dtype.itemsize bytes of each."""
    rule = frames.FrameRule(0, dtype.itemsize, exact)
    if exact:
        return read_unit(path, dtype, rule, mapped)[0]
    return frames.read_at_least(path, dtype, rule)


def read_each_record(path, dtype):
    """A framed file of records of at least dtype.itemsize data bytes: the
    first dtype.itemsize bytes of each."""
    return read_framed(path, dtype, exact=False)
