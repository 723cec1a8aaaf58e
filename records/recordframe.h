#pragma once
// Sequential record frame, the form of every record of units 12, 14, 48 and
// 93: int32 count n, n data bytes, the same count again, little-endian. A
// record whose data is the single byte 0x1A is an end-of-file mark. Every
// reader and writer of framed records, the converter's and the tools',
// frames and unframes through this module, so a damaged frame is recognised
// the same way everywhere.

#include <cstddef>
#include <cstdint>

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

// What the bytes at the start of a piece of a framed file hold.
enum class FrameKind {
  Whole,          // a whole record, both counts equal
  EndOfFileMark,  // a whole record whose data is the single byte 0x1A
  NoCount,        // fewer than 4 bytes: no count at all (none at all: 0 available)
  InPieces,       // a negative count: a record stored in pieces
  Truncated,      // the count promises more bytes than there are
  CountMismatch,  // the trailing count differs from the leading one
};

struct FrameScan {
  FrameKind kind;
  int32_t count;          // the leading count (when there is one)
  int32_t trailingCount;  // the trailing count (Whole, EndOfFileMark, CountMismatch)
  uint64_t length;        // framed length (count + 8) when the count is not negative
};

// Scans the record that starts at `bytes`, with `available` bytes from there
// to the end of the file.
FrameScan scanFrame(const unsigned char* bytes, uint64_t available);

// Whether a framed file ends on a whole record.
struct FrameTail {
  bool whole;         // the last trailing count has a matching leading count
  uint64_t wholeEnd;  // when not: where the whole records at its start end
  int error;          // errno of a refused read, 0 when none
};

// Checks the tail of the framed file open on fd, `size` bytes long: its last
// trailing count and the leading count that matches it, for the last two
// records. Only when they do not match is the file walked from its start to
// find the end of its last whole record. An empty file ends on a whole
// record.
FrameTail checkFrameTail(int fd, uint64_t size);

// Checks a trailing count read after a record of `count` data bytes.
inline bool trailingCountMatches(int32_t count, int32_t trailing) { return count == trailing; }

}  // namespace tio
