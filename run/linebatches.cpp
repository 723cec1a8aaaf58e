#include "run/linebatches.h"

#include <algorithm>

#include "records/linelist.h"

namespace tio {

LineBatches::LineBatches(const UnitFile& lineList, int64_t first, int64_t last, int64_t lineRecords)
    : nextRead_(first),
      last_(last),
      readAhead_(lineRecords > 1),
      reader_(lineList, lineRecords),
      span_{first, 0, nullptr} {}

std::optional<RecordBatch> LineBatches::next(int64_t batchRecords, int64_t oldestQueued) {
  const bool nothingQueued = oldestQueued == INT64_MAX;
  if (failedRead_.has_value()) {
    if (nothingQueued) throw *failedRead_;
    return std::nullopt;
  }
  if (taken_ == span_.count) {
    if (nextRead_ > last_) return std::nullopt;
    // The read goes into the block of the span before span_: allowed once
    // none of that span's batches is queued, and record by record only once
    // nothing is.
    if (!nothingQueued && !(readAhead_ && oldestQueued >= span_.first)) return std::nullopt;
    try {
      span_ = reader_.fetch(nextRead_, last_);
    } catch (const UnitFailure& failure) {
      if (nothingQueued) throw;
      failedRead_ = failure;
      return std::nullopt;
    }
    nextRead_ += span_.count;
    taken_ = 0;
  }
  const int64_t count = std::min(span_.count - taken_, batchRecords);
  const RecordBatch batch{span_.bytes + taken_ * static_cast<int64_t>(PACKED_LINE_LENGTH), count,
                          span_.count - taken_, span_.first + taken_};
  taken_ += count;
  return batch;
}

}  // namespace tio
