#include <cstdint>
#include <limits>
#include <string>

#include "records/failure.h"
#include "records/linelist.h"
#include "records/linereader.h"
#include "records/linewriter.h"
#include "records/littleendian.h"
#include "records/unitfile.h"
#include "run/console.h"
#include "run/parallelconversion.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run.h"

namespace tio {

namespace {

// Skipped records named one by one on standard error before only counting.
constexpr int32_t SKIP_WARNINGS_SHOWN = 10;

// The loop's state on the appending thread, carried from record to record
// across batches and spans.
struct LoopState {
  int32_t linout;
  int64_t nrec;
  Progress progress;
  RunCounts& counts;
  // The code of the record looked at last: from ISTART on, no code may be
  // lower than the one before it. The smallest int32 before the first.
  int32_t lastCode = std::numeric_limits<int32_t>::min();
};

int32_t codeAt(const LineSpan& span, int64_t at) {
  return loadI32(span.bytes + at * static_cast<int64_t>(PACKED_LINE_LENGTH) + OFFSET_IWL);
}

[[noreturn]] void raiseNotSorted(int64_t record, int32_t code, int32_t nextCode) {
  raiseFailure(FAIL_LIST_NOT_SORTED, UNIT_LINE_LIST, 0,
               "code " + std::to_string(code) + " of record " + std::to_string(record) + " is followed by code " +
                   std::to_string(nextCode) + " of record " + std::to_string(record + 1));
}

// The loop ends at the first record beyond the window, record `at` of the
// span; the record after it (when the list has one) must not lie lower, or
// a damaged code would end the window early without a word. It is in the
// span, or read on its own.
void requireSortedAfter(const LineSpan& span, int64_t at, int32_t code, const LoopState& state) {
  const int64_t record = span.first + at;
  if (record >= state.nrec) return;
  const int32_t next = at + 1 < span.count ? codeAt(span, at + 1) : readLineCode(record + 1);
  if (next < code) raiseNotSorted(record, code, next);
}

void warnSkipped(int64_t record, const Rejection& why, RunCounts& counts) {
  ++counts.skipped;
  if (counts.skipped > SKIP_WARNINGS_SHOWN) return;
  writeDiagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

// Appends the converted line of record `record`, slot i of the batch, and
// counts it. NLINES is the pipeline's int32: the line that would take it
// past its largest value is not appended.
void emitLine(const ConvertedBatch& batch, int64_t i, int64_t record, LoopState& state) {
  RunCounts& counts = state.counts;
  if (counts.NLINES == std::numeric_limits<int32_t>::max()) {
    raiseFailure(FAIL_LINE_COUNT_FULL, UNIT_COMPACT_LINES, 0,
                 "NLINES = " + std::to_string(counts.NLINES) + " cannot count record " + std::to_string(record) +
                     " of the line list");
  }
  const ConvertedSlot& slot = batch.slots[i];
  appendFramedCompactLine(slot.compact);
  ++counts.NLINES;
  counts.lastWavelength = slot.wlsyn;
  if (counts.NCONV == 0) reportFirstConverted(slot.wlsyn);
  ++counts.NCONV;
  if (state.linout >= 0) {
    appendFramedFullLine(batch.full[i]);
    ++counts.NFULL;
  }
}

// Appends the converted records of one batch, records from .. from + count
// of the span, in order; false when a line lies beyond the window.
bool emitBatch(const ConvertedBatch& batch, const LineSpan& span, int64_t from, int64_t count, LoopState& state) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t record = span.first + from + i;
    const int32_t code = codeAt(span, from + i);
    if (record >= state.progress.checkAt) progressCheck(state.progress, record, code, state.counts.NCONV);
    if (code < state.lastCode) raiseNotSorted(record - 1, state.lastCode, code);
    state.lastCode = code;
    const LineOutcome outcome = batch.slots[i].outcome;
    if (outcome == LineOutcome::BeyondWindow) {
      requireSortedAfter(span, from + i, code, state);
      return false;
    }
    if (outcome == LineOutcome::Skipped) {
      warnSkipped(record, batch.rejections[i], state.counts);
      continue;
    }
    emitLine(batch, i, record, state);
  }
  return true;
}

// Converts the records of one span batch by batch, each batch converted
// while the one before it is appended; false when a line lies beyond the
// window.
bool convertSpan(const LineSpan& span, const LineSettings& settings, LoopState& state) {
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
    if (!emitBatch(slots, span, from, countAt(from), state)) return false;
  }
  return true;
}

}  // namespace

void convertLines(const LineSettings& settings, const Window& window, int64_t istart, int64_t nrec,
                  int64_t lineRecords, RunCounts& counts) {
  LoopState state{settings.LINOUT, nrec, startProgress(istart, window.IWLBEG, window.IWLEND), counts};
  for (int64_t record = istart; record <= nrec;) {
    const LineSpan span = fetchLines(record, nrec, lineRecords);
    if (!convertSpan(span, settings, state)) break;
    record += span.count;
  }
  endProgress(state.progress);
  if (counts.skipped > 0) {
    writeDiagnosticLine("warning: " + std::to_string(counts.skipped) + " records skipped in all");
  }
}

}  // namespace tio
