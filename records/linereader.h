#pragma once
// The one reader of the line list's records during the conversion: records
// first, first + 1, ... each read once, in order, a block at a time. The
// block is one record by default (one positioned read of 16 bytes per line,
// nothing read ahead) and LINE_BLOCK_RECORDS with FORTBUFFERED; either way
// record k arrives whole and every failure is the one readDirect of record k
// would stop with.

#include <cstdint>

namespace tio {

inline constexpr int64_t LINE_BLOCK_RECORDS = 65536;

// Consecutive packed records as they lie in the file, 16 bytes each. Two
// blocks alternate, so that a span can be converted while the next is read.
struct LineSpan {
  int64_t first;                // record number of bytes[0]
  int64_t count;                // records in the span, at least 1
  const unsigned char* bytes;   // valid until the second fetchLines after this one
};

// Reads records first.. from unit 11, at most blockRecords of them and none
// past `last`. The missing bytes of a short final record read as zero.
LineSpan fetchLines(int64_t first, int64_t last, int64_t blockRecords);

}  // namespace tio
