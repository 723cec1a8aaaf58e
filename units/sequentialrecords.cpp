#include "units/sequentialrecords.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "os/systemdoor.h"
#include "records/littleendian.h"
#include "units/failure.h"
#include "units/unitframes.h"

namespace tio {

namespace {

// Reads exactly `length` bytes; returns how many arrived before the end of
// the file. A refusal stops with 39.
size_t readFully(const UnitFile& file, void* dest, size_t length) {
  const SystemResult got = file.door().readNext(file.descriptor(), dest, length);
  if (got.refused()) raiseFileFailure(file, FAIL_READ, got.error);
  return static_cast<size_t>(got.value);
}

// Passes over `length` bytes of a record; false when the file ends first.
bool skipBytes(const UnitFile& file, int64_t length) {
  const int fd = file.descriptor();
  const FileIdentity identity = file.door().fileIdentity(fd);
  if (identity.error != 0) raiseFileFailure(file, FAIL_READ, identity.error);
  if (identity.regular) {
    const SystemResult here = file.door().positionOf(fd);
    if (here.refused()) raiseFileFailure(file, FAIL_READ, here.error);
    if (here.value + length > identity.length) return false;
    const SystemResult past = file.door().positionAt(fd, here.value + length);
    if (past.refused()) raiseFileFailure(file, FAIL_READ, past.error);
    return true;
  }
  unsigned char sink[4096];
  while (length > 0) {
    const size_t piece = length < static_cast<int64_t>(sizeof sink) ? static_cast<size_t>(length) : sizeof sink;
    if (readFully(file, sink, piece) != piece) return false;
    length -= static_cast<int64_t>(piece);
  }
  return true;
}

// The unit's position for a transfer: -1 for a file that cannot be
// positioned; any other refusal stops with `failure`.
int64_t positionForTransfer(const UnitFile& file, int failure) {
  const SystemResult here = file.door().positionOf(file.descriptor());
  if (here.error == ESPIPE) return -1;
  if (here.refused()) raiseFileFailure(file, failure, here.error);
  return here.value;
}

// Writes the whole record at the unit's offset; a refusal stops the run with
// 38, the part of the record already written cut off again.
void writeFully(UnitFile& file, const unsigned char* bytes, size_t length) {
  const int64_t start = file.position() >= 0 ? file.position() : positionForTransfer(file, FAIL_WRITE);
  file.setPosition(-1);
  const SystemResult written = file.door().writeWhole(file.descriptor(), start, bytes, length);
  if (written.refused()) raiseFileFailure(file, FAIL_WRITE, written.error);
  if (start >= 0) file.setPosition(start + static_cast<int64_t>(length));
}

std::string recordAt(int64_t offset) {
  return offset >= 0 ? "record at offset " + std::to_string(offset) : std::string("record");
}

// Bytes from the record's start to the end of the file; unknown (the most
// there can be) for a file that is not regular or cannot be positioned.
// A refused fstat stops with 39.
uint64_t bytesFrom(const UnitFile& file, int64_t recordOffset) {
  if (recordOffset < 0) return UINT64_MAX;
  const FileIdentity identity = file.door().fileIdentity(file.descriptor());
  if (identity.error != 0) raiseFileFailure(file, FAIL_READ, identity.error);
  if (!identity.regular) return UINT64_MAX;
  return identity.length > recordOffset ? static_cast<uint64_t>(identity.length - recordOffset) : 0;
}

// The detail of a record too short for its unit (67): where it is, its
// length, and what a record of that length is when the system writes one.
std::string tooShortText(int32_t count, FrameKind kind, int64_t recordOffset, FrameRule rule) {
  const FrameScan scan{kind, count, 0, 0, 0};
  const std::string text = frameDamageText(scan, 0, rule);
  return recordOffset >= 0 ? "at offset " + std::to_string(recordOffset) + ": " + text : text;
}

// Reads the trailing count of a record of `count` data bytes and compares it
// with the leading one: a record whose counts differ is damaged.
void readTrailingCount(const UnitFile& file, int64_t recordOffset, int32_t count) {
  unsigned char trailingBytes[FRAME_COUNT_LENGTH];
  if (readFully(file, trailingBytes, sizeof trailingBytes) < sizeof trailingBytes) {
    raiseFileFailure(file, FAIL_END_OF_FILE, 0,
                 recordAt(recordOffset) + ": the file ends before its trailing count");
  }
  const int32_t trailing = loadI32(trailingBytes);
  if (judgeTrailingCount(count, trailing) != FrameKind::Whole) {
    raiseFileFailure(file, FAIL_END_OF_FILE, 0,
                 recordAt(recordOffset) + ": trailing count " + std::to_string(trailing) +
                     " differs from the leading count " + std::to_string(count));
  }
}

// Reads the leading count and judges it against the bytes the file still
// holds: a record stored in pieces, or one the file cannot hold, stops.
int32_t readLeadingCount(const UnitFile& file, int64_t recordOffset) {
  unsigned char countBytes[FRAME_COUNT_LENGTH];
  if (readFully(file, countBytes, sizeof countBytes) < sizeof countBytes) raiseFileFailure(file, FAIL_END_OF_FILE);
  const int32_t count = loadI32(countBytes);
  switch (judgeLeadingCount(count, bytesFrom(file, recordOffset))) {
    case FrameKind::InPieces:
      // Records stored in pieces are never written by this system and are
      // not accepted.
      raiseFileFailure(file, FAIL_READ, 0, "record stored in pieces, count " + std::to_string(count));
    case FrameKind::Truncated:
      raiseFileFailure(file, FAIL_END_OF_FILE, 0,
                   recordAt(recordOffset) + ": count " + std::to_string(count) + " needs " +
                       std::to_string(framedLength(static_cast<size_t>(count))) + " bytes, the file ends before");
    default:
      return count;
  }
}

}  // namespace

// The frame is judged as records/recordframe.h judges it, one piece at a
// time as the stream delivers it (a control record may come from a pipe).
void readRecord(UnitFile& file, std::span<const ReadItem> items) {
  const int unit = file.unit();
  const FrameRule rule = frameRuleOf(unit);
  size_t wanted = 0;
  for (const ReadItem& item : items) wanted += item.length;
  if (wanted > rule.dataLength) throw std::logic_error("a read asks for more than the unit's records hold");

  file.setPosition(-1);  // reads move the offset
  const int64_t recordOffset = positionForTransfer(file, FAIL_READ);  // -1 for a pipe
  const int32_t count = readLeadingCount(file, recordOffset);

  unsigned char firstDataByte = 0;
  if (count == 1 && readFully(file, &firstDataByte, 1) < 1) raiseFileFailure(file, FAIL_END_OF_FILE);
  const FrameKind length = judgeLength(count, firstDataByte, rule);
  if (length == FrameKind::EndOfFileMark) raiseFileFailure(file, FAIL_END_OF_FILE);
  if (length != FrameKind::Whole) {
    raiseFileFailure(file, FAIL_TOO_MUCH_DATA, 0, tooShortText(count, length, recordOffset, rule));
  }
  // Every unit's records hold far more than one byte, so the record's data
  // are all still to be read, and hold every item.
  if (count == 1) throw std::logic_error("a unit admits records of one data byte");

  // Straight into the destinations, with no intermediate copy.
  for (const ReadItem& item : items) {
    if (readFully(file, item.data, item.length) < item.length) raiseFileFailure(file, FAIL_END_OF_FILE);
  }
  if (!skipBytes(file, static_cast<int64_t>(count) - static_cast<int64_t>(wanted))) {
    raiseFileFailure(file, FAIL_END_OF_FILE);
  }
  readTrailingCount(file, recordOffset, count);
}

void writeRecord(UnitFile& file, std::span<const WriteItem> items) {
  if (file.readOnly()) raiseFileFailure(file, FAIL_READ_ONLY, file.writeRefusal());

  // Invariant: one record is assembled whole and handed over in one write.
  unsigned char frame[framedLength(MAX_WRITTEN_RECORD_LENGTH)];
  size_t length = 0;
  for (const WriteItem& item : items) {
    if (length + item.length > MAX_WRITTEN_RECORD_LENGTH) throw std::logic_error("record too long to write");
    std::memcpy(frame + FRAME_COUNT_LENGTH + length, item.data, item.length);
    length += item.length;
  }
  writeFully(file, frame, closeFrame(frame, length));

  if (file.takeArmedCut()) {
    const int64_t end = file.position() >= 0 ? file.position() : positionForTransfer(file, FAIL_WRITE);
    if (end < 0) raiseFileFailure(file, FAIL_WRITE, ESPIPE);
    const SystemResult cut = file.door().cutBack(file.descriptor(), end);
    if (cut.refused()) raiseFileFailure(file, FAIL_WRITE, cut.error);
  }
}

void rewindUnit(UnitFile& file) {
  const SystemResult rewound = file.door().positionAt(file.descriptor(), 0);
  if (rewound.refused()) raiseFileFailure(file, FAIL_REWIND, rewound.error);
  file.setPosition(0);
  file.armCut();
}

}  // namespace tio
