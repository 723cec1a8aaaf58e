"""The record layouts of the unit files, as numpy structured dtypes.

Every field little-endian, at the offsets tioconv writes it; the names are
the field names tiodump prints.
"""
import numpy as np

CONTROL = np.dtype([
    ("NLINES", "<i4"), ("LENGTH", "<i4"), ("IFVAC", "<i4"), ("IFNLTE", "<i4"),
    ("N19", "<i4"), ("TURBV", "<f4"), ("DECKJ", "<f4", (693,)), ("IFPRED", "<i4"),
    ("WLBEG", "<f8"), ("WLEND", "<f8"), ("RESOLU", "<f8"), ("RATIO", "<f8"),
    ("RATIOLG", "<f8"), ("CUTOFF", "<f4"), ("LINOUT", "<i4")])

# Unit 11: 16-byte records, no frame.
PACKED_LINE = np.dtype([
    ("IWL", "<i4"), ("ISOCODE", "<i2"), ("LOGCODE1", "<u2"), ("LOGCODE2", "<i2"),
    ("LOGCODE3", "<i2"), ("LEVCODE1", "<i2"), ("LEVCODE2", "<i2")])

# Unit 12: 32 data bytes per record.
COMPACT_LINE = np.dtype([
    ("IGRID", "<i4"), ("STRENGTH", "<f4"), ("MOLECULE", "<i4"), ("TABLOG1", "<f4"),
    ("WIDTH1", "<f4"), ("WIDTH2", "<f4"), ("WIDTH3", "<f4"), ("ZERO", "<f4")])

# Unit 14: 224 data bytes per record.
FULL_LINE = np.dtype([
    ("WLAIR", "<f8"), ("ENERGY1", "<f8"), ("ENERGY2", "<f8"), ("LABEL1", "S8"),
    ("BLANKS8", "S8"), ("LABEL2", "S8"), ("ISOTOPE_LABEL", "S8"), ("BLANKS32", "S32"),
    ("WLSYN", "<f8"), ("ZERO96", "<f8"), ("ZERO104", "<f8"), ("MOLECULE", "<i4"),
    ("ZEROS116", "<i4", (3,)), ("BRAX", "S4"), ("ZERO132", "<i4"), ("ZERO136", "<i4"),
    ("SIXTEEN", "<i4"), ("ZERO144", "<f4"), ("MASSNO", "<i4"), ("X2ISO", "<f4"),
    ("LOGGF", "<f4"), ("J1", "<f4"), ("J2", "<f4"), ("F822", "<f4"), ("TABLOG1", "<f4"),
    ("TABLOG2", "<f4"), ("MINUS_999", "<f4"), ("LOGWIDTH", "<f4"), ("MINUS_7", "<f4"),
    ("ZEROS192", "<f4", (6,)), ("ZERO216", "<i4"), ("ZERO220", "<i4")])

assert CONTROL.itemsize == 2848 and PACKED_LINE.itemsize == 16
assert COMPACT_LINE.itemsize == 32 and FULL_LINE.itemsize == 224

# A compact line record with its wavelength (nm) on the control record's grid.
COMPACT_LINE_WL = np.dtype(COMPACT_LINE.descr + [("WL", "<f8")])
