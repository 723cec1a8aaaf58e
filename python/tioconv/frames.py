"""The frame of units 12, 14 and 93, judged as tioconv and tiodump judge it.

A framed record is an int32 count n, n data bytes, the same count again,
little-endian. Unit 12 holds records of exactly 32 data bytes, unit 14 of
exactly 224, unit 93 of at least 2848 (only the first 2848 are read). A
record is judged in this order, the first that applies naming the damage:
no count, a negative count (a record in pieces), a count past the end of
the file, an end-of-file mark (one data byte, 0x1A), no data bytes, a
length the unit does not admit, a trailing count that differs.

Files are read in pieces of CHUNK_BYTES into the array that is returned, so
that a reader holds at most the result and one piece.
"""
import os
import struct
from dataclasses import dataclass

import numpy as np

from .errors import UnitFileError

COUNT = struct.Struct("<i")
COUNT_LENGTH = 4
FRAME_OVERHEAD = 2 * COUNT_LENGTH
END_OF_FILE_MARK = 0x1A
CHUNK_BYTES = 1 << 22


@dataclass(frozen=True)
class FrameRule:
    unit: int
    length: int   # data bytes of each record: exactly, or at least
    exact: bool


COMPACT_RULE = FrameRule(12, 32, True)
FULL_RULE = FrameRule(14, 224, True)
CONTROL_RULE = FrameRule(93, 2848, False)
LEVEL_TABLES_LENGTH = 22_621_200

# What a record of each length that tioconv writes is, for damage texts.
RECORD_NAMES = {32: "a compact line record of unit 12", 224: "a full line record of unit 14",
                2848: "a control record", LEVEL_TABLES_LENGTH: "the level tables"}


def damage_text(count, trailing, available, first_byte, rule, offset):
    """What is wrong with the record at `offset`, or None when it is whole;
    `trailing` and `first_byte` are None where the file holds none."""
    if count is None:
        return f"short final record: {available} bytes where a record count belongs"
    if count < 0:
        return f"broken frame: record count {count} (a record in pieces)"
    if count + FRAME_OVERHEAD > available:
        return f"short final record: count {count} needs {count + FRAME_OVERHEAD} bytes, the file has {available} from here"
    if count == 1 and first_byte == END_OF_FILE_MARK:
        return "an end-of-file mark (a record of one data byte, 0x1A)"
    if count == 0:
        return "a record of 0 data bytes"
    admitted = count == rule.length if rule.exact else count >= rule.length
    if not admitted:
        name = f" ({RECORD_NAMES[count]})" if count in RECORD_NAMES else ""
        holds = "holds" if rule.exact else "needs at least"
        return f"a record of {count} data byte{'s' if count != 1 else ''}{name}, unit {rule.unit} {holds} {rule.length}"
    if trailing != count:
        return (f"broken frame: trailing count {trailing} at offset {offset + COUNT_LENGTH + count} "
                f"differs from the leading count {count}")
    return None


def judge_at(f, offset, size, rule):
    """The leading count of the record at `offset` and what is wrong with it
    (None when it is whole)."""
    available = size - offset
    if available < COUNT_LENGTH:
        return None, damage_text(None, None, available, None, rule, offset)
    f.seek(offset)
    count = COUNT.unpack(f.read(COUNT_LENGTH))[0]
    first_byte = trailing = None
    if 0 <= count and count + FRAME_OVERHEAD <= available:
        first_byte = f.read(1)[0] if count > 0 else None
        f.seek(offset + COUNT_LENGTH + count)
        trailing = COUNT.unpack(f.read(COUNT_LENGTH))[0]
    return count, damage_text(count, trailing, available, first_byte, rule, offset)


def refuse(path, f, offset, size, rule, record):
    _, text = judge_at(f, offset, size, rule)
    raise UnitFileError(path, text or "damaged record", offset, record)


def framed_dtype(layout):
    return np.dtype([("lead", "<i4"), ("data", layout), ("trail", "<i4")])


def first_bad(frames, length):
    """Index of the first frame whose counts are not both `length`, or None."""
    bad = np.flatnonzero((frames["lead"] != length) | (frames["trail"] != length))
    return int(bad[0]) if len(bad) else None


def read_exact(path, layout, rule, limit=None, out_dtype=None, fill=None):
    """The records of a file of exact-length records, read into memory: all
    of them, or the first `limit`. Returns (records, size of the file); the
    records are fewer than `limit` only when the file ends, whole, before.
    `out_dtype` holds the layout's fields and may hold more, which
    fill(out_piece) sets after each piece is copied."""
    framed = framed_dtype(layout)
    out_dtype = out_dtype or layout
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        whole = size // framed.itemsize
        wanted = whole if limit is None else min(limit, whole)
        out = np.empty(wanted, dtype=out_dtype)
        piece = max(1, CHUNK_BYTES // framed.itemsize)
        buffer = np.empty(piece * framed.itemsize, dtype=np.uint8)
        for start in range(0, wanted, piece):
            n = min(piece, wanted - start)
            got = f.readinto(memoryview(buffer)[:n * framed.itemsize])
            if got != n * framed.itemsize:
                raise UnitFileError(path, "the file changed while it was read (it is shorter now)")
            frames = buffer[:got].view(framed)
            bad = first_bad(frames, rule.length)
            if bad is not None:
                refuse(path, f, (start + bad) * framed.itemsize, size, rule, start + bad + 1)
            copy_data(out[start:start + n], buffer[:got].reshape(n, framed.itemsize), layout.itemsize, fill)
        end = wanted * framed.itemsize
        if end < size and (limit is None or wanted < limit):
            refuse(path, f, end, size, rule, wanted + 1)
    return out, size


def copy_data(out, raw, length, fill):
    """The data bytes of each frame of `raw` (one row of bytes per frame)
    into the first `length` bytes of each record of `out`, as plain bytes
    (a copy by fields is several times slower); then fill(out)."""
    if len(out):
        out.view(np.uint8).reshape(len(out), out.dtype.itemsize)[:, :length] = raw[:, COUNT_LENGTH:COUNT_LENGTH + length]
    if fill is not None:
        fill(out)


def map_exact(path, layout, rule, limit=None):
    """As read_exact, a read-only view of the mapped file instead of a copy."""
    framed = framed_dtype(layout)
    size = os.path.getsize(path)
    whole = size // framed.itemsize
    wanted = whole if limit is None else min(limit, whole)
    if wanted == 0:
        records = np.empty(0, dtype=layout)
    else:
        frames = np.memmap(path, dtype=framed, mode="r", shape=(wanted,))
        bad = first_bad(frames, rule.length)
        if bad is not None:
            with open(path, "rb") as f:
                refuse(path, f, bad * framed.itemsize, size, rule, bad + 1)
        records = frames["data"]
    end = wanted * framed.itemsize
    if end < size and (limit is None or wanted < limit):
        with open(path, "rb") as f:
            refuse(path, f, end, size, rule, wanted + 1)
    return records, size


def read_at_least(path, layout, rule):
    """Every record of a file whose records hold at least layout.itemsize
    data bytes: the first layout.itemsize of each, read one record at a time."""
    data = bytearray()
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        offset = record = 0
        while offset < size:
            record += 1
            count, text = judge_at(f, offset, size, rule)
            if text is not None:
                raise UnitFileError(path, text, offset, record)
            f.seek(offset + COUNT_LENGTH)
            data += f.read(layout.itemsize)
            offset += count + FRAME_OVERHEAD
    return np.frombuffer(data, dtype=layout)
