"""Readers of the unit files, each returning a numpy structured array.

A framed file (units 12, 14 and 93: a 4-byte count, the record's bytes, the
same count again) of records of one length, as tioconv writes it, is mapped,
not read: the array is a view of the file, and every leading and trailing
count is checked. Only a file whose counts show records of other lengths is
walked record by record, keeping the first bytes of each, as tioconv reads a
control record longer than its layout. An empty file gives an empty array.
"""
import os
import struct

import numpy as np

from . import layouts

COUNT = struct.Struct("<i")


def read_control(path):
    """The control records of unit 93 (tioconv reads the first)."""
    return read_framed(path, layouts.CONTROL)


def read_compact(path):
    """The compact line records of unit 12, memory-mapped."""
    return read_framed(path, layouts.COMPACT_LINE)


def read_full(path):
    """The full line records of unit 14, memory-mapped."""
    return read_framed(path, layouts.FULL_LINE)


def read_line_list(path):
    """The packed line list of unit 11 (16-byte records, no frame), memory-mapped."""
    size = os.path.getsize(path)
    whole = size // layouts.PACKED_LINE.itemsize
    if whole * layouts.PACKED_LINE.itemsize != size:
        raise ValueError(f"{path}: ends in a part of a record at offset {whole * layouts.PACKED_LINE.itemsize}")
    if whole == 0:
        return np.empty(0, dtype=layouts.PACKED_LINE)
    return np.memmap(path, dtype=layouts.PACKED_LINE, mode="r", shape=(whole,))


def read_framed(path, dtype):
    """Every framed record of a file, as an array of `dtype`."""
    framed = np.dtype([("lead", "<i4"), ("data", dtype), ("trail", "<i4")])
    size = os.path.getsize(path)
    if size == 0:
        return np.empty(0, dtype=dtype)
    if size % framed.itemsize == 0:
        records = np.memmap(path, dtype=framed, mode="r")
        if (records["lead"] == dtype.itemsize).all() and (records["trail"] == dtype.itemsize).all():
            return records["data"]
    return read_each_record(path, dtype)


def read_each_record(path, dtype):
    """A framed file of records of other lengths: the first dtype.itemsize
    bytes of each. A count that breaks the framing, or a record shorter than
    the layout, is refused with the offset of its record."""
    with open(path, "rb") as f:
        raw = f.read()
    data, at = bytearray(), 0
    while at < len(raw):
        count = COUNT.unpack_from(raw, at)[0] if at + 4 <= len(raw) else -1
        end = at + 4 + count
        if count < dtype.itemsize or end + 4 > len(raw) or COUNT.unpack_from(raw, end)[0] != count:
            raise ValueError(f"{path}: the record at offset {at} is damaged or shorter than {dtype.itemsize} bytes")
        data += raw[at + 4:at + 4 + dtype.itemsize]
        at = end + 4
    return np.frombuffer(bytes(data), dtype=dtype)
