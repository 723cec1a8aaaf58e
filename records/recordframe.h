#pragma once
// Sequential record frame, the form of every record of units 12, 14, 48 and
// 93: int32 count n, n data bytes, the same count again, little-endian. A
// record whose data is the single byte 0x1A is an end-of-file mark.
//
// This module alone decides what a whole record is. The converter's reader
// and tail check, tiodump (show and --repair), tiogen and the tests judge
// frames through it, so damage is found at the same offset and named the
// same way everywhere. A whole record has a count of zero or more, all its
// bytes in the file, both counts equal, and a length its unit admits:
//
//   unit 12  exactly 32 data bytes (a compact line record)
//   unit 14  exactly 224 (a full line record)
//   unit 93  at least 2848 (a control record; only its first 2848 are read)
//   unit 48  at least 22,621,200 (the level tables)
//
// The system never writes a record of 0 data bytes, so a zero-filled tail
// (what a machine crash on ext4 typically leaves) is damage where it begins.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tio {

inline constexpr size_t FRAME_COUNT_LENGTH = 4;
inline constexpr size_t FRAME_OVERHEAD = 2 * FRAME_COUNT_LENGTH;
inline constexpr unsigned char END_OF_FILE_MARK = 0x1A;

inline constexpr size_t framedLength(size_t dataLength) { return dataLength + FRAME_OVERHEAD; }

// Stores one count of a record of `length` data bytes: the leading count,
// or the trailing one, for writers that send a large record in pieces.
void storeFrameCount(unsigned char* at, size_t length);

// Writes the frame of `length` data bytes around data already placed at
// frame + FRAME_COUNT_LENGTH: the leading and the trailing count. Returns
// the framed length.
size_t closeFrame(unsigned char* frame, size_t length);

// Copies data into a frame at `frame`; returns the framed length.
size_t frameRecord(unsigned char* frame, const void* data, size_t length);

// The data lengths the records of one unit may hold.
struct FrameRule {
  int unit;           // 12, 14, 48 or 93; 0 for a file of no known unit
  size_t dataLength;  // the length every record holds (exact), or its least
  bool exact;
};
// Any length at all: for a file whose unit is not known.
inline constexpr FrameRule ANY_FRAME_LENGTH{0, 0, false};

// The rule of unit 12, 14, 48 or 93; std::logic_error for any other unit.
FrameRule frameRuleOf(int unit);
// The unit whose records hold exactly `dataLength` bytes when the system
// writes them (32: 12, 224: 14, 2848: 93, 22,621,200: 48), else 0.
int unitOfRecordLength(uint64_t dataLength);

// What the bytes at the start of a piece of a framed file hold, judged in
// this order (the first that applies).
enum class FrameKind {
  Whole,          // a whole record
  NoCount,        // fewer than 4 bytes: no count at all (none at all: 0 available)
  InPieces,       // a negative count: a record stored in pieces
  Truncated,      // the count promises more bytes than there are
  EndOfFileMark,  // a record whose data is the single byte 0x1A
  Empty,          // a record of 0 data bytes
  WrongLength,    // a length the unit's rule does not admit
  CountMismatch,  // the trailing count differs from the leading one
};

struct FrameScan {
  FrameKind kind;
  int32_t count;          // the leading count (when there is one)
  int32_t trailingCount;  // the trailing count (from CountMismatch on)
  uint64_t length;        // framed length (count + 8) when the count is not negative
  uint64_t available;     // bytes from the record's start to the end of the file
};

// The judgements a record passes, one at a time, for a reader that reads a
// stream piece by piece; the walks below make them all in this order. By its
// leading count: Whole (so far), InPieces or Truncated.
FrameKind judgeLeadingCount(int32_t count, uint64_t available);
// By its length (count >= 0) and, for a record of one data byte, that
// byte: Whole (so far), EndOfFileMark, Empty or WrongLength.
FrameKind judgeLength(int32_t count, unsigned char firstDataByte, FrameRule rule);
// By its trailing count: Whole or CountMismatch.
FrameKind judgeTrailingCount(int32_t count, int32_t trailingCount);

// What a damaged record is, in words, e.g. "a record of 0 data bytes" or
// "a record of 100 data bytes, unit 12 holds 32"; a length the system writes
// for another unit is named, e.g. "(a control record)". `offset` is where
// the record starts (a differing trailing count is named with its own).
std::string frameDamageText(const FrameScan& scan, uint64_t offset, FrameRule rule);

// A framed file walked from its start: its whole records, and the first
// record that is not whole.
struct FrameWalk {
  int64_t records = 0;      // whole records before the damage (all, when none)
  uint64_t wholeEnd = 0;    // offset just after the last of them
  uint64_t lastStart = 0;   // offset of the last of them (when records > 0)
  bool damaged = false;     // the file does not end at wholeEnd
  FrameScan damage{};       // when damaged: the record at wholeEnd
  int error = 0;            // errno of a refused read, 0 when none
};

// Each whole record in turn: the offset of its leading count and its data
// length. Returning false ends the walk there (not damaged).
using FrameVisit = std::function<bool(uint64_t offset, uint32_t dataLength)>;

// Walks a file held in memory.
FrameWalk walkFrames(const unsigned char* bytes, uint64_t size, FrameRule rule, const FrameVisit& visit = {});
// Walks the file open on fd, `size` bytes long, reading it in large blocks.
FrameWalk walkFrames(int fd, uint64_t size, FrameRule rule);

// Whether a framed file ends on whole records.
struct FrameTail {
  bool whole;          // every record of the file is whole, as far as checked
  uint64_t wholeEnd;   // where the whole records at its start end (size when whole)
  int64_t records;     // the number of whole records before wholeEnd
  FrameScan damage;    // when not whole: the record at wholeEnd
  int error;           // errno of a refused read, 0 when none
};

// Checks the framed file open on fd, `size` bytes long, before anything is
// appended to it. For units 12 and 14, whose records all have one length,
// the check costs one read of the last record when the file is sound: the
// size is a multiple of the framed length and the last record's two counts
// are the rule's length. Then records is size / 40 (unit 12) or size / 232
// (unit 14): the number of whole records of a sound unit-12 file, in O(1)
// system calls. Only when that fails is the file walked from its start, to
// find the end of its last whole record and what is wrong after it. Files
// of units 48 and 93 (one record each) are always walked. An empty file is
// whole and holds 0 records. Middle damage under a sound tail is not seen.
FrameTail checkFrameTail(int fd, uint64_t size, FrameRule rule);

}  // namespace tio
