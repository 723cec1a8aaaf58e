#pragma once
// Sequential record frame, the form of every record of units 12, 14, 48 and
// 93: int32 count n, n data bytes, the same count again, little-endian. A
// record whose data is the single byte 0x1A is an end-of-file mark.
//
// This module alone decides what a whole record is, from bytes alone: it
// touches no file. The converter's reader and tail check, tiodump (show and
// --repair), tiogen and the tests judge frames through it, so damage is
// found at the same offset and named the same way everywhere. A whole
// record has a count of zero or more, all its bytes in the file, both
// counts equal, and a length its rule admits (each unit's rule is in
// units/unitframes.h).
//
// The system never writes a record of 0 data bytes, so a zero-filled tail
// (what a machine crash on ext4 typically leaves) is damage where it begins.

#include <cstddef>
#include <cstdint>

#include "records/littleendian.h"

namespace tio {

inline constexpr size_t FRAME_COUNT_LENGTH = 4;
inline constexpr size_t FRAME_OVERHEAD = 2 * FRAME_COUNT_LENGTH;
inline constexpr unsigned char END_OF_FILE_MARK = 0x1A;

inline constexpr size_t framedLength(size_t dataLength) { return dataLength + FRAME_OVERHEAD; }

// Stores one count of a record of `length` data bytes: the leading count,
// or the trailing one, for writers that send a large record in pieces.
inline void storeFrameCount(unsigned char* at, size_t length) { storeI32(at, static_cast<int32_t>(length)); }

// Writes the frame of `length` data bytes around data already placed at
// frame + FRAME_COUNT_LENGTH: the leading and the trailing count. Returns
// the framed length. Inline, as the conversion frames every record.
inline size_t closeFrame(unsigned char* frame, size_t length) {
  storeFrameCount(frame, length);
  storeFrameCount(frame + FRAME_COUNT_LENGTH + length, length);
  return framedLength(length);
}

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
// stream piece by piece; the walks of records/framewalk.h make them all in
// this order. By its leading count: Whole (so far), InPieces or Truncated.
FrameKind judgeLeadingCount(int32_t count, uint64_t available);
// By its length (count >= 0) and, for a record of one data byte, that
// byte: Whole (so far), EndOfFileMark, Empty or WrongLength.
FrameKind judgeLength(int32_t count, unsigned char firstDataByte, FrameRule rule);
// By its trailing count: Whole or CountMismatch.
FrameKind judgeTrailingCount(int32_t count, int32_t trailingCount);

}  // namespace tio
