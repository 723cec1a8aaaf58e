"""Reads the files of a tioconv run: the control record (unit 93), the
packed line list (unit 11), the compact (unit 12) and full (unit 14) line
records, as numpy structured arrays with tiodump's field names.

    from tioconv import read_control, read_line_list, read_compact, read_full
    control = read_control("fort.93")[0]
    compact = read_compact("fort.12")   # the records NLINES counts, with WL

Every file is read into memory (mapped=True maps it instead: see
help(tioconv.readers)); every record's counts are checked; damage raises
UnitFileError, and a run that did not finish (a rerun journal beside the
control record) gives UnfinishedRunWarning, or UnfinishedRunError with
unfinished="error".
"""
import os
import sys


def numpy_missing_text():
    """One line: which interpreter lacks numpy, and how to give it numpy.
    Debian's own python3 takes its numpy from Debian's package (its pip
    refuses to install into the system); any other interpreter from pip."""
    python = sys.executable or "this python"
    if os.path.realpath(python).startswith("/usr/bin/python3"):
        how = "`apt-get install python3-numpy` (Debian's numpy for /usr/bin/python3)"
    else:
        how = f"`{python} -m pip install numpy` (Debian's python3-numpy serves /usr/bin/python3 alone)"
    return (f"tioconv: the Python module needs numpy, which {python} (Python {sys.version.split()[0]}) "
            f"cannot import: install it for that interpreter with {how}\n")


try:
    import numpy  # noqa: F401
except ImportError:
    sys.stderr.write(numpy_missing_text())
    raise SystemExit(1) from None

from .errors import UncountedRecordsWarning, UnfinishedRunError, UnfinishedRunWarning, UnitFileError
from .layouts import COMPACT_LINE, COMPACT_LINE_WL, CONTROL, FULL_LINE, PACKED_LINE
from .readers import read_compact, read_control, read_each_record, read_framed, read_full, read_line_list
from .values import (first_grid_index, grid_wavelengths, is_vacuum, level_indices, mass_numbers,
                     vacuum_wavelengths)

__version__ = "1.0.0"
__all__ = ["COMPACT_LINE", "COMPACT_LINE_WL", "CONTROL", "FULL_LINE", "PACKED_LINE", "UnitFileError",
           "UncountedRecordsWarning", "UnfinishedRunError", "UnfinishedRunWarning", "read_compact",
           "read_control", "read_each_record", "read_framed", "read_full", "read_line_list",
           "first_grid_index", "grid_wavelengths", "is_vacuum", "level_indices", "mass_numbers",
           "vacuum_wavelengths"]
