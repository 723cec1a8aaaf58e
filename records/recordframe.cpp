/*
 * Writes and judges length-framed records, the same way for bytes in memory and for a file behind
 * a descriptor. One template makes every scan: it pulls bytes from a source, passes them through
 * the three judge functions in a fixed order and stops at the first verdict that is not Whole. A
 * second template repeats that scan from offset 0, moving on by each record's framed length, and
 * the tail check tries a single scan of the last record before falling back on that walk. A source
 * that cannot deliver bytes is kept apart from damage, so a refused read is not reported as a bad
 * record.
 */
#include "records/recordframe.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/littleendian.h"
#include "records/systemfiles.h"
#include "records/unitnumbers.h"

namespace tio {

// The length must fit an int32; above 2,147,483,647 the stored count would come out negative and
// read back as a record in pieces.
void storeFrameCount(unsigned char* at, size_t length) { storeI32(at, static_cast<int32_t>(length)); }

// For 32 data bytes the counts land at 0 and 36 and the result is 40, so the buffer needs
// FRAME_OVERHEAD bytes beyond the data.
size_t closeFrame(unsigned char* frame, size_t length) {
  storeFrameCount(frame, length);
  storeFrameCount(frame + FRAME_COUNT_LENGTH + length, length);
  return framedLength(length);
}

// The data must not overlap its destination in the frame, since it is moved with memcpy.
size_t frameRecord(unsigned char* frame, const void* data, size_t length) {
  std::memcpy(frame + FRAME_COUNT_LENGTH, data, length);
  return closeFrame(frame, length);
}

namespace {

struct UnitFrameRow {
  FrameRule rule;
  const char* recordName;  // what a record of the rule's length is
};

// The framed units: the lengths the system writes, and what each is.
constexpr UnitFrameRow UNIT_FRAMES[] = {
    {{UNIT_COMPACT_LINES, COMPACT_LINE_LENGTH, true}, "a compact line record of unit 12"},
    {{UNIT_FULL_LINES, FULL_LINE_LENGTH, true}, "a full line record of unit 14"},
    {{UNIT_CONTROL, CONTROL_RECORD_LENGTH, false}, "a control record"},
    {{UNIT_LEVEL_TABLES, LEVEL_TABLES_LENGTH, false}, "the level tables"},
};

const UnitFrameRow* rowOfLength(uint64_t dataLength) {
  for (const UnitFrameRow& row : UNIT_FRAMES) {
    if (row.rule.dataLength == dataLength) return &row;
  }
  return nullptr;
}

// Reads `length` bytes at `offset` of the file into bytes; false when they
// cannot be had. Every frame judgement goes through one of these.
struct MemoryBytes {
  const unsigned char* file;
  bool read(uint64_t offset, unsigned char* bytes, size_t length) const {
    std::memcpy(bytes, file + offset, length);
    return true;
  }
};

// A file read through one block at a time, so that a walk of many small
// records costs one system call per block, not two per record.
class BlockBytes {
 public:
  BlockBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int error() const { return error_; }

  bool read(uint64_t offset, unsigned char* bytes, size_t length) {
    // Nothing is filled at first, so the first read always loads a block. A range that straddles
    // the block's end reloads from its own offset: with 40-byte records, the one at 65520 has its
    // leading count in the first block, but its trailing count at 65556 starts the next.
    if (offset < start_ || offset + length > start_ + filled_) {
      if (!fill(offset)) return false;
      if (offset + length > start_ + filled_) return false;
    }
    std::memcpy(bytes, block_ + (offset - start_), length);
    return true;
  }

 private:
  static constexpr size_t BLOCK_LENGTH = 64 * 1024;

  // The offset must not exceed size_, or the subtraction would wrap. A short read fails with
  // error_ still 0, which lets the caller tell a shrunken file from a refusal.
  bool fill(uint64_t offset) {
    const uint64_t left = size_ - offset;
    const size_t wanted = left < BLOCK_LENGTH ? static_cast<size_t>(left) : BLOCK_LENGTH;
    start_ = offset;
    const SystemResult got = readAt(fd_, static_cast<int64_t>(offset), block_, wanted);
    filled_ = static_cast<size_t>(got.value);
    error_ = got.error;
    return !got.refused() && filled_ == wanted;
  }

  int fd_;
  uint64_t size_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
  int error_ = 0;
  unsigned char block_[BLOCK_LENGTH];
};

// The one order of judgements, over any source of the file's bytes; false
// when the source cannot supply them.
template <typename Bytes>
bool scanAt(Bytes& source, uint64_t at, uint64_t available, FrameRule rule, FrameScan* scan) {
  *scan = {FrameKind::NoCount, 0, 0, 0, available};
  if (available < FRAME_COUNT_LENGTH) return true;
  unsigned char count[FRAME_COUNT_LENGTH];
  if (!source.read(at, count, sizeof count)) return false;
  scan->count = loadI32(count);
  scan->kind = judgeLeadingCount(scan->count, available);
  if (scan->kind != FrameKind::Whole) return true;
  scan->length = framedLength(static_cast<uint64_t>(scan->count));
  unsigned char firstDataByte = 0;
  // The data byte matters only to a one-byte record, so longer ones are spared this read.
  if (scan->count == 1 && !source.read(at + FRAME_COUNT_LENGTH, &firstDataByte, 1)) return false;
  scan->kind = judgeLength(scan->count, firstDataByte, rule);
  if (scan->kind != FrameKind::Whole) return true;
  // Within bounds because the leading count was already judged against the available bytes.
  if (!source.read(at + scan->length - FRAME_COUNT_LENGTH, count, sizeof count)) return false;
  scan->trailingCount = loadI32(count);
  scan->kind = judgeTrailingCount(scan->count, scan->trailingCount);
  return true;
}

// Ends in one of four ways: the end of the file, damage, a failed source or a visitor's false. In
// the last three wholeEnd stays at the record where it stopped, and that record is not counted.
// Each whole record is at least 8 bytes framed, so the loop always advances.
template <typename Bytes>
FrameWalk walkWith(Bytes& source, uint64_t size, FrameRule rule, const FrameVisit& visit) {
  FrameWalk walk;
  while (walk.wholeEnd < size) {
    FrameScan scan;
    if (!scanAt(source, walk.wholeEnd, size - walk.wholeEnd, rule, &scan)) break;
    if (scan.kind != FrameKind::Whole) {
      walk.damaged = true;
      walk.damage = scan;
      break;
    }
    if (visit && !visit(walk.wholeEnd, static_cast<uint32_t>(scan.count))) break;
    ++walk.records;
    walk.lastStart = walk.wholeEnd;
    walk.wholeEnd += scan.length;
  }
  return walk;
}

std::string lengthName(uint64_t dataLength) {
  const UnitFrameRow* row = rowOfLength(dataLength);
  return row != nullptr ? std::string(" (") + row->recordName + ")" : std::string();
}

}  // namespace

FrameRule frameRuleOf(int unit) {
  for (const UnitFrameRow& row : UNIT_FRAMES) {
    if (row.rule.unit == unit) return row.rule;
  }
  throw std::logic_error("unit " + std::to_string(unit) + " has no framed records");
}

// Matches the table's length exactly, even for units whose rule is only a minimum: 3000 bytes are
// admitted by unit 93 yet give 0 here.
int unitOfRecordLength(uint64_t dataLength) {
  const UnitFrameRow* row = rowOfLength(dataLength);
  return row != nullptr ? row->rule.unit : 0;
}

FrameKind judgeLeadingCount(int32_t count, uint64_t available) {
  // The sign must be tested first: -1 cast to uint64_t and increased by 8 wraps to 7, which would
  // seem to fit.
  if (count < 0) return FrameKind::InPieces;
  if (framedLength(static_cast<uint64_t>(count)) > available) return FrameKind::Truncated;
  return FrameKind::Whole;
}

// The mark and the empty record are judged before the rule, so they are reported even under
// ANY_FRAME_LENGTH, which admits every other length.
FrameKind judgeLength(int32_t count, unsigned char firstDataByte, FrameRule rule) {
  if (count == 1 && firstDataByte == END_OF_FILE_MARK) return FrameKind::EndOfFileMark;
  if (count == 0) return FrameKind::Empty;
  const auto length = static_cast<size_t>(count);
  if (rule.exact ? length != rule.dataLength : length < rule.dataLength) return FrameKind::WrongLength;
  return FrameKind::Whole;
}

FrameKind judgeTrailingCount(int32_t count, int32_t trailingCount) {
  return count == trailingCount ? FrameKind::Whole : FrameKind::CountMismatch;
}

std::string frameDamageText(const FrameScan& scan, uint64_t offset, FrameRule rule) {
  const std::string count = std::to_string(scan.count);
  switch (scan.kind) {
    case FrameKind::Whole:
      return "a whole record";
    case FrameKind::NoCount:
      return "short final record: " + std::to_string(scan.available) + " bytes where a record count belongs";
    case FrameKind::InPieces:
      return "broken frame: record count " + count + " (a record in pieces)";
    case FrameKind::Truncated:
      return "short final record: count " + count + " needs " +
             std::to_string(framedLength(static_cast<uint64_t>(scan.count))) + " bytes, the file has " +
             std::to_string(scan.available) + " from here";
    case FrameKind::EndOfFileMark:
      return "an end-of-file mark (a record of one data byte, 0x1A)";
    case FrameKind::Empty:
      return "a record of 0 data bytes";
    case FrameKind::WrongLength:
      return "a record of " + count + (scan.count == 1 ? " data byte" : " data bytes") + lengthName(static_cast<uint64_t>(scan.count)) + ", unit " +
             std::to_string(rule.unit) + (rule.exact ? " holds " : " needs at least ") +
             std::to_string(rule.dataLength);
    case FrameKind::CountMismatch:
      // The offset named is that of the trailing count itself: a record at 80 with count 32 gives
      // 116.
      return "broken frame: trailing count " + std::to_string(scan.trailingCount) + " at offset " +
             std::to_string(offset + FRAME_COUNT_LENGTH + static_cast<uint64_t>(scan.count)) +
             " differs from the leading count " + count;
  }
  return "damaged record";
}

FrameWalk walkFrames(const unsigned char* bytes, uint64_t size, FrameRule rule, const FrameVisit& visit) {
  MemoryBytes source{bytes};
  return walkWith(source, size, rule, visit);
}

FrameWalk walkFrames(int fd, uint64_t size, FrameRule rule) {
  BlockBytes source(fd, size);
  FrameWalk walk = walkWith(source, size, rule, {});
  walk.error = source.error();
  // A walk that stopped short with neither damage nor a refusal met a file
  // that shrank under it.
  if (!walk.damaged && walk.wholeEnd < size && walk.error == 0) walk.error = EIO;
  return walk;
}

FrameTail checkFrameTail(int fd, uint64_t size, FrameRule rule) {
  if (rule.exact && size > 0) {
    // Uniform records: a sound file is a whole number of them, the last one
    // whole. One read, of the last record.
    const uint64_t framed = framedLength(rule.dataLength);
    // A size such as 85 for unit 12 leaves a remainder of 5 and goes straight to the walk, which
    // can put wholeEnd no further than 80.
    if (size % framed == 0) {
      BlockBytes source(fd, size);
      FrameScan last;
      const bool read = scanAt(source, size - framed, framed, rule, &last);
      // A refused read is returned at once, with wholeEnd and records 0, which then say nothing
      // about the file. A short read without an error, or a last record that is not whole, falls
      // through to the walk.
      if (!read && source.error() != 0) return {false, 0, 0, last, source.error()};
      if (read && last.kind == FrameKind::Whole) {
        return {true, size, static_cast<int64_t>(size / framed), last, 0};
      }
    }
  }
  const FrameWalk walk = walkFrames(fd, size, rule);
  return {!walk.damaged && walk.error == 0, walk.wholeEnd, walk.records, walk.damage, walk.error};
}

}  // namespace tio
