#pragma once
// The window's records in batches for the conversion ring, read from unit 11
// a span at a time by the reader it owns (units/linereader.h). The next
// span is read while the batches of the one before are still being
// converted and appended, into the other of the reader's two blocks; with
// blocks of one record, a record is read only once everything before it has
// been appended. A failure of a read made ahead stops the run
// only once every record read before it has been appended, where reading
// without the look-ahead would have stopped; when the loop ends before that
// point (a line beyond the window), it never does.

#include <cstdint>
#include <optional>

#include "units/failure.h"
#include "units/linereader.h"

namespace tio {

// Records [first, first + count) of the line list, as they lie in a span:
// the span's records from packed on, `available` of them, may be read.
struct RecordBatch {
  const unsigned char* packed;
  int64_t count;
  int64_t available;
  int64_t first;
};

class LineBatches {
 public:
  // Records first .. last of the line list, `lineRecords` read at a time.
  LineBatches(const UnitFile& lineList, int64_t first, int64_t last, int64_t lineRecords);

  // The next batch of at most `batchRecords` records, when one can be had
  // now. `oldestQueued` is the first record of the oldest batch handed out
  // and not yet appended (INT64_MAX when there is none): the span it lies in
  // must not be read over. Nothing: the list is done, or a read has to wait
  // until the batches before it are appended.
  std::optional<RecordBatch> next(int64_t batchRecords, int64_t oldestQueued);

 private:
  int64_t nextRead_;   // the first record not yet read
  int64_t last_;
  bool readAhead_;     // blocks of more than one record: the next span is read while one is converted
  LineReader reader_;
  LineSpan span_;      // the span batches are taken from
  int64_t taken_ = 0;  // records of span_ handed out
  std::optional<UnitFailure> failedRead_;
};

}  // namespace tio
