"""Reads the files of a tioconv run: the control record (unit 93), the
packed line list (unit 11), the compact (unit 12) and full (unit 14) line
records, as numpy structured arrays; the large ones memory-mapped.

    from tioconv import read_control, read_line_list, read_compact, read_full
    control = read_control("fort.93")[0]
"""
import sys

try:
    import numpy  # noqa: F401
except ImportError:
    sys.stderr.write("tioconv: the Python module needs numpy: install python3-numpy (Debian) "
                     "or the numpy package (pip install numpy)\n")
    raise SystemExit(1) from None

from .layouts import COMPACT_LINE, CONTROL, FULL_LINE, PACKED_LINE
from .readers import read_compact, read_control, read_each_record, read_framed, read_full, read_line_list
from .values import (first_grid_index, grid_wavelengths, is_vacuum, level_indices, mass_numbers,
                     vacuum_wavelengths)

__version__ = "1.0.0"
__all__ = ["COMPACT_LINE", "CONTROL", "FULL_LINE", "PACKED_LINE", "read_compact", "read_control",
           "read_each_record", "read_framed", "read_full", "read_line_list", "first_grid_index",
           "grid_wavelengths", "is_vacuum", "level_indices", "mass_numbers", "vacuum_wavelengths"]
