#include <cstdint>
#include <string>

#include "records/linelist.h"
#include "records/linereader.h"
#include "records/linewriter.h"
#include "records/littleendian.h"
#include "run/console.h"
#include "run/parallelconversion.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run.h"

namespace tio {

namespace {

// Skipped records named one by one on standard error before only counting.
constexpr int32_t SKIP_WARNINGS_SHOWN = 10;

void warnSkipped(int64_t record, const Rejection& why, RunCounts& counts) {
  ++counts.skipped;
  if (counts.skipped > SKIP_WARNINGS_SHOWN) return;
  writeDiagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

// Appends a converted line's records and counts them.
void emitLine(const ConvertedBatch& batch, int64_t i, int32_t linout, RunCounts& counts) {
  const ConvertedSlot& slot = batch.slots[i];
  appendFramedCompactLine(slot.compact);
  // The pipeline's count wraps like its int32 rather than overflowing.
  counts.NLINES = static_cast<int32_t>(static_cast<uint32_t>(counts.NLINES) + 1u);
  counts.lastWavelength = slot.wlsyn;
  if (counts.NCONV == 0) reportFirstConverted(slot.wlsyn);
  ++counts.NCONV;
  if (linout >= 0) {
    appendFramedFullLine(batch.full[i]);
    ++counts.NFULL;
  }
}

// Appends the converted records of one batch in order, records first.. of
// the line list; false when a line lies beyond the window.
bool emitBatch(const ConvertedBatch& batch, const unsigned char* packed, int64_t count, int64_t first,
               int32_t linout, Progress& progress, RunCounts& counts) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t record = first + i;
    if (record >= progress.checkAt) {
      progressCheck(progress, record, loadI32(packed + i * PACKED_LINE_LENGTH + OFFSET_IWL), counts.NCONV);
    }
    const LineOutcome outcome = batch.slots[i].outcome;
    if (outcome == LineOutcome::BeyondWindow) return false;
    if (outcome == LineOutcome::Skipped) {
      warnSkipped(record, batch.rejections[i], counts);
      continue;
    }
    emitLine(batch, i, linout, counts);
  }
  return true;
}

// Converts the records of one span batch by batch, each batch converted
// while the one before it is appended; false when a line lies beyond the
// window.
bool convertSpan(const LineSpan& span, const LineSettings& settings, Progress& progress, RunCounts& counts) {
  // However the span ends (beyond the window, or a refused write), the batch
  // under way is finished before the span's bytes are read over.
  struct FinishBatchUnderWay {
    ~FinishBatchUnderWay() { finishConversion(); }
  } finishing;
  const auto batchAt = [&](int64_t from) { return span.bytes + from * static_cast<int64_t>(PACKED_LINE_LENGTH); };
  const auto countAt = [&](int64_t from) {
    return span.count - from < CONVERSION_BATCH ? span.count - from : CONVERSION_BATCH;
  };
  startConversion(batchAt(0), countAt(0), settings);
  for (int64_t from = 0; from < span.count; from += CONVERSION_BATCH) {
    const ConvertedBatch slots = finishConversion();
    const int64_t next = from + CONVERSION_BATCH;
    if (next < span.count) startConversion(batchAt(next), countAt(next), settings);
    if (!emitBatch(slots, batchAt(from), countAt(from), span.first + from, settings.LINOUT, progress, counts)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void convertLines(const LineSettings& settings, const Window& window, int64_t istart, int64_t nrec,
                  int64_t lineRecords, RunCounts& counts) {
  Progress progress = startProgress(istart, window.IWLBEG, window.IWLEND);
  for (int64_t record = istart; record <= nrec;) {
    const LineSpan span = fetchLines(record, nrec, lineRecords);
    if (!convertSpan(span, settings, progress, counts)) break;
    record += span.count;
  }
  endProgress(progress);
  if (counts.skipped > 0) {
    writeDiagnosticLine("warning: " + std::to_string(counts.skipped) + " records skipped in all");
  }
}

}  // namespace tio
