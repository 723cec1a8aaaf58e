"""The readers on files alone (no control record beside them): empty files,
records of another unit, damaged framing, the memory they take, and what
mapping gives."""
import struct
import tracemalloc

import numpy as np
import pytest

import tioconv
from tioconv import frames


def framed(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


@pytest.mark.parametrize("reader, dtype", [
    (tioconv.read_line_list, tioconv.PACKED_LINE), (tioconv.read_compact, tioconv.COMPACT_LINE),
    (tioconv.read_full, tioconv.FULL_LINE)])
@pytest.mark.parametrize("mapped", [False, True])
def test_an_empty_line_file_gives_no_records(tmp_path, reader, dtype, mapped):
    path = tmp_path / "empty"
    path.write_bytes(b"")
    records = reader(str(path), mapped=mapped)
    assert len(records) == 0 and records.dtype == dtype


@pytest.mark.parametrize("what, content, detail", [
    ("an empty file", b"", "holds no control record: the file is empty (a run stops on it with failure 24)"),
    ("33-byte records", framed(b"\x01" * 33) * 100_000,
     "record 1 at offset 0: a record of 33 data bytes, unit 93 needs at least 2848"),
    ("an end-of-file mark", framed(b"\x1a"), "record 1 at offset 0: an end-of-file mark (a record of one data byte, 0x1A)"),
    ("a compact record", framed(b"\x00" * 32),
     "record 1 at offset 0: a record of 32 data bytes (a compact line record of unit 12), unit 93 needs at least 2848"),
])
def test_read_control_refuses_a_file_that_holds_no_control_record(tmp_path, what, content, detail):
    path = tmp_path / "fort.93"
    path.write_bytes(content)
    tracemalloc.start()
    try:
        with pytest.raises(tioconv.UnitFileError) as refused:
            tioconv.read_control(str(path))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert str(refused.value) == f"{path}: {detail}"
    assert peak < 1 << 16, f"{peak} bytes at the peak, to refuse a file of {len(content)}"


def test_computed_values_of_no_records(run_dir):
    control = tioconv.read_control(str(run_dir / "demo/fort.93"))[0]
    assert tioconv.grid_wavelengths(np.empty(0, tioconv.COMPACT_LINE), control).shape == (0,)
    lines = np.empty(0, tioconv.PACKED_LINE)
    assert tioconv.vacuum_wavelengths(lines).shape == tioconv.mass_numbers(lines).shape == (0,)
    assert [a.shape for a in tioconv.level_indices(lines)] == [(0,), (0,)]


@pytest.mark.parametrize("reader, unit_file, detail", [
    (tioconv.read_compact, "fort.14", "a record of 224 data bytes (a full line record of unit 14), unit 12 holds 32"),
    (tioconv.read_compact, "fort.93", "a record of 2848 data bytes (a control record), unit 12 holds 32"),
    (tioconv.read_full, "fort.12", "a record of 32 data bytes (a compact line record of unit 12), unit 14 holds 224"),
])
@pytest.mark.parametrize("mapped", [False, True])
def test_a_file_of_another_unit_is_refused_with_the_length_found(run_dir, tmp_path, reader, unit_file, detail, mapped):
    path = tmp_path / "other"
    path.write_bytes((run_dir / "demo" / unit_file).read_bytes())
    with pytest.raises(tioconv.UnitFileError) as refused:
        reader(str(path), mapped=mapped)
    assert str(refused.value) == f"{path}: record 1 at offset 0: {detail}"
    assert (refused.value.record, refused.value.offset) == (1, 0)


def record_at(n):
    return 40 * (n - 1)


@pytest.mark.parametrize("what, damage, record, detail", [
    ("a cut final record", lambda b: b[:-3], -1, "short final record: count 32 needs 40 bytes, the file has 37 from here"),
    ("a count cut short", lambda b: b + b"\x20\x00", 0, "short final record: 2 bytes where a record count belongs"),
    ("a trailing count changed", lambda b: b[:76] + struct.pack("<i", 33) + b[80:], 2,
     "broken frame: trailing count 33 at offset 76 differs from the leading count 32"),
    ("a leading count changed", lambda b: b[:40] + struct.pack("<i", 31) + b[44:], 2,
     "a record of 31 data bytes, unit 12 holds 32"),
    ("a record in pieces", lambda b: b[:40] + struct.pack("<i", -32) + b[44:], 2,
     "broken frame: record count -32 (a record in pieces)"),
    ("a zero-filled tail", lambda b: b + bytes(80), 0, "a record of 0 data bytes"),
])
@pytest.mark.parametrize("mapped", [False, True])
def test_damaged_framing_is_refused_at_its_record(run_dir, tmp_path, monkeypatch, what, damage, record, detail, mapped):
    monkeypatch.setattr(frames, "CHUNK_BYTES", 64)  # damage in a later piece than the first
    compact = (run_dir / "demo/fort.12").read_bytes()
    records = len(compact) // 40
    number = {-1: records, 0: records + 1}.get(record, record)
    path = tmp_path / "broken.12"
    path.write_bytes(damage(compact))
    with pytest.raises(tioconv.UnitFileError) as refused:
        tioconv.read_compact(str(path), mapped=mapped)
    assert str(refused.value) == f"{path}: record {number} at offset {record_at(number)}: {detail}"


def test_a_control_record_longer_than_its_layout_keeps_its_first_bytes(run_dir, tmp_path):
    control = (run_dir / "demo/fort.93").read_bytes()
    path = tmp_path / "fort.93"
    path.write_bytes(framed(control[4:-4] + b"\x01" * 12) + control)
    assert tioconv.read_control(str(path)).tobytes() == control[4:-4] * 2


def test_a_line_list_that_ends_in_part_of_a_record_is_refused(run_dir, tmp_path):
    path = tmp_path / "fort.11"
    path.write_bytes((run_dir / "demo/fort.11").read_bytes()[:16 * 3 + 10])
    with pytest.raises(tioconv.UnitFileError, match=r"record 4 at offset 48: ends in a part of a record \(10 bytes\)$"):
        tioconv.read_line_list(str(path))


def test_files_are_read_into_memory_unless_mapping_is_asked_for(run_dir):
    demo = run_dir / "demo"
    for reader, name in ((tioconv.read_compact, "fort.12"), (tioconv.read_full, "fort.14"),
                         (tioconv.read_line_list, "fort.11")):
        read, mapped = reader(str(demo / name)), reader(str(demo / name), mapped=True)
        assert not isinstance(read, np.memmap) and not isinstance(read.base, np.memmap)
        assert isinstance(mapped, np.memmap) and not mapped.flags.writeable
        assert len(read) == len(mapped) > 0
        assert all(np.array_equal(read[field], mapped[field]) for field in mapped.dtype.names)


@pytest.mark.parametrize("name, record_length, reader", [
    ("compact records", 32, lambda p: tioconv.read_compact(p, control=None)),
    ("full records", 224, lambda p: tioconv.read_full(p, control=None)),
    ("control records longer than their layout", 3000, tioconv.read_control),
])
def test_a_reader_takes_about_the_size_of_its_file(tmp_path, monkeypatch, name, record_length, reader):
    monkeypatch.setattr(frames, "CHUNK_BYTES", 1 << 16)
    path = tmp_path / "big"
    path.write_bytes(framed(b"\x01" * record_length) * (4_000_000 // (record_length + 8)))
    tracemalloc.start()
    try:
        records = reader(str(path))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert len(records) > 0
    assert peak <= 1.1 * path.stat().st_size + (1 << 16), f"{name}: {peak} bytes at the peak"
