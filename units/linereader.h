#pragma once
// The reads of the line list, unit 11: one record's code and the count of
// its records, for the window search; and the one reader of the line list's
// records during the conversion: records first, first + 1, ... each read
// once, in order, a block at a time (run/bufferedsetting.h says how many
// records). Either way record k arrives whole and every failure is the one
// readDirect of record k would stop with, at record k: a read refused after
// some records of its block arrived hands those records out, and the
// refusal stops the run when the record it reached is fetched.

#include <cstdint>
#include <memory>

#include "units/directrecords.h"
#include "units/unitfile.h"

namespace tio {

// Records per read of the conversion, in both modes: 1 MiB.
inline constexpr int64_t LINE_BLOCK_RECORDS = 65536;
// The first read of a conversion takes this many records at most (4 KiB),
// and the next one the rest of the first block: a window of a few lines
// reads and touches a page, not 1 MiB, and every block after the first
// still starts a multiple of the block from the first record.
inline constexpr int64_t FIRST_READ_RECORDS = 256;

// Reads record k's code (its first 4 bytes); a missing record stops the run.
int32_t readLineCode(const UnitFile& lineList, int64_t k);
// Status form (units/directrecords.h): failure 0 when record k exists (its
// code is then in *code), 36 when it does not, another failure number, with
// the refused read's errno, for any other failure. Never stops.
DirectReadStatus readLineCodeStatus(const UnitFile& lineList, int64_t k, int32_t* code);
// The number of records in the line list (a short final record counts), by
// bisection on which records exist. A refused read stops the run with its
// failure; a list with more records than int32 numbers stops it with 66.
int32_t countLineRecords(const UnitFile& lineList);

// Consecutive packed records as they lie in the file, 16 bytes each.
struct LineSpan {
  int64_t first;                // record number of bytes[0]
  int64_t count;                // records in the span, at least 1
  const unsigned char* bytes;   // valid until the second fetch after the one that gave it
};

// The reader of one run's conversion. It owns two blocks of blockRecords
// records each, allocated once: they alternate, so that a span can be
// converted while the next is read into the other block.
class LineReader {
 public:
  // blockRecords is 1..LINE_BLOCK_RECORDS (clamped to it). The line list
  // must outlive the reader.
  LineReader(const UnitFile& lineList, int64_t blockRecords);

  // Reads records first.. from unit 11, none past `last`, up to the end of
  // the block they lie in (blocks of blockRecords records from the first
  // record fetched), and in the first fetch at most FIRST_READ_RECORDS. The missing bytes of a short final record read as zero.
  // Only the records that arrived whole before a refusal are in the span.
  LineSpan fetch(int64_t first, int64_t last);

 private:
  const UnitFile* lineList_;
  int64_t blockRecords_;
  std::unique_ptr<unsigned char[]> blocks_;  // two blocks back to back
  int lastBlock_ = 1;                        // the block fetched into last
  int64_t start_ = -1;                       // the first record fetched; -1 before the first fetch
  // A refusal met part-way through a block: the record it reached, and the
  // system's error, raised when that record is fetched.
  int64_t refusedRecord_ = 0;
  int refusedError_ = 0;
};

}  // namespace tio
