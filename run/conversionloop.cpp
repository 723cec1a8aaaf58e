#include "run/conversionloop.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/progress.h"
#include "console/report.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/synthesisgrid.h"
#include "run/conversionring.h"
#include "run/linebatches.h"
#include "units/failure.h"
#include "units/linereader.h"
#include "units/linewriter.h"

namespace tio {

namespace {

// Skipped records named one by one on standard error before only counting.
constexpr int32_t SKIP_WARNINGS_SHOWN = 10;

// The loop's state on the appending thread, carried from record to record
// across batches.
struct LoopState {
  const LineSettings& settings;
  FullOutput fullOutput;
  int32_t ifvac;
  int64_t nrec;
  Progress progress;
  RunCounts& counts;
  const UnitFile& lineList;
  LineWriter& writer;
  const std::function<void()>& beforeFirstAppend;
  Console& console;
  // The code of the record looked at last: from ISTART on, no code may be
  // lower than the one before it. The smallest int32 before the first.
  int32_t lastCode = std::numeric_limits<int32_t>::min();
  // The code of the line appended last; its WLSYN, a function of the code,
  // is worked out once, for the summary, when the loop ends.
  int32_t lastConvertedCode = 0;
};

// The code of record `at` of the batch, as its conversion decoded it.
int32_t codeAt(const ConvertedBatch& batch, int64_t at) { return batch.codes[at]; }

[[noreturn]] void raiseNotSorted(int64_t record, int32_t code, int32_t nextCode) {
  raiseFailure(FAIL_LIST_NOT_SORTED, UNIT_LINE_LIST, 0,
               "code " + std::to_string(code) + " of record " + std::to_string(record) + " is followed by code " +
                   std::to_string(nextCode) + " of record " + std::to_string(record + 1));
}

// The loop ends at the first record beyond the window, record `at` of the
// batch; the record after it (when the list has one) must not lie lower, or
// a damaged code would end the window early without a word. It is in the
// batch, in the span the batch lies in, or read on its own.
void requireSortedAfter(const ConvertedBatch& batch, int64_t at, int32_t code, const LoopState& state) {
  const int64_t record = batch.first + at;
  if (record >= state.nrec) return;
  int32_t next = 0;
  if (at + 1 < batch.count) {
    next = codeAt(batch, at + 1);
  } else if (at + 1 < batch.available) {
    next = decodePackedLine(batch.packed + (at + 1) * static_cast<int64_t>(PACKED_LINE_LENGTH)).IWL;
  } else {
    next = readLineCode(state.lineList, record + 1);
  }
  if (next < code) raiseNotSorted(record, code, next);
}

void warnSkipped(int64_t record, const Rejection& why, LoopState& state) {
  RunCounts& counts = state.counts;
  ++counts.skipped;
  if (counts.skipped > SKIP_WARNINGS_SHOWN) return;
  state.writer.handOverPendingLines();
  state.console.diagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

// With IFVAC other than 1 the lines are placed at their air wavelengths but
// the window is chosen on vacuum ones, so its first lines land before the
// grid's first point (IGRID 0 or less): on a dense list, every such run. A
// window narrower than the air shift lands there whole, with nothing on the
// grid: that is said once, at the first line, naming both wavelengths.
void warnWindowBeforeGrid(const ConvertedBatch& batch, int64_t i, const LoopState& state) {
  const LineSettings& settings = state.settings;
  if (settings.IFVAC == 1) return;
  const int32_t igrid = loadI32(batch.compact[i] + FRAME_COUNT_LENGTH);
  const double gridStart = gridWavelength(1, settings.IGRIDBEG, settings.RATIOLG);
  const double endInAir = placedWavelength(settings.IWLEND, settings.IFVAC);
  if (igrid > 0 || endInAir >= gridStart) return;
  const int32_t code = codeAt(batch, i);
  char line[480];
  std::snprintf(line, sizeof line,
                "warning: IFVAC %d places the window's first line at %.4f nm (air; %.4f nm in vacuum), before the "
                "grid's first point at %.4f nm, and its end at %.4f nm (air) too, so no line lands on the grid: the "
                "window is chosen on vacuum wavelengths, its lines placed in air",
                settings.IFVAC, placedWavelength(code, settings.IFVAC), placedWavelength(code, 1), gridStart, endInAir);
  state.console.diagnosticLine(line);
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
  if (counts.NCONV == 0) state.beforeFirstAppend();
  state.writer.appendFramedCompactLine(batch.compact[i]);
  ++counts.NLINES;
  state.lastConvertedCode = codeAt(batch, i);
  if (counts.NCONV == 0) {
    // Its compact record is in unit 12 before the report names it.
    state.writer.handOverPendingLines();
    reportFirstConverted(state.console, placedWavelength(state.lastConvertedCode, state.ifvac));
    warnWindowBeforeGrid(batch, i, state);
  }
  ++counts.NCONV;
  if (state.fullOutput == FullOutput::On) {
    state.writer.appendFramedFullLine(batch.full[i]);
    ++counts.NFULL;
  }
}

// Appends lines [from, to) of a batch, all converted, as one run: from
// where they were framed, when the run is long.
void emitRun(const ConvertedBatch& batch, int64_t from, int64_t to, LoopState& state) {
  RunCounts& counts = state.counts;
  const int64_t lines = to - from;
  state.writer.appendFramedLineRun(batch.compact[from], state.fullOutput == FullOutput::On ? batch.full[from] : nullptr,
                      static_cast<size_t>(lines));
  counts.NLINES += static_cast<int32_t>(lines);
  state.lastConvertedCode = codeAt(batch, to - 1);
  counts.NCONV += static_cast<int32_t>(lines);
  if (state.fullOutput == FullOutput::On) counts.NFULL += static_cast<int32_t>(lines);
  state.lastCode = codeAt(batch, to - 1);
}

// The end of the run of converted lines that starts at record `from` of the
// batch: the next line that is not converted, lies lower than the one
// before it, or would take NLINES past its largest value, or the record at
// which the progress line looks at the clock. Each of those is then met
// line by line, where the loop meets it one line at a time.
int64_t endOfConvertedRun(const ConvertedBatch& batch, int64_t from, const LoopState& state) {
  const int64_t checked = state.progress.checkAt - batch.first;
  int64_t limit = checked > from && checked < batch.count ? checked : batch.count;
  const int64_t room = std::numeric_limits<int32_t>::max() - static_cast<int64_t>(state.counts.NLINES);
  if (limit - from > room) limit = from + room;
  int64_t to = from + 1;
  while (to < limit && batch.outcomes[to] == LineOutcome::Converted && codeAt(batch, to) >= codeAt(batch, to - 1)) {
    ++to;
  }
  return to;
}

// Appends the converted records of one batch in order; false when a line
// lies beyond the window.
bool emitBatch(const ConvertedBatch& batch, LoopState& state) {
  for (int64_t i = 0; i < batch.count; ++i) {
    const int64_t record = batch.first + i;
    const int32_t code = codeAt(batch, i);
    if (record >= state.progress.checkAt) progressCheck(state.progress, record);
    if (code < state.lastCode) raiseNotSorted(record - 1, state.lastCode, code);
    state.lastCode = code;
    const LineOutcome outcome = batch.outcomes[i];
    if (outcome == LineOutcome::BeyondWindow) {
      requireSortedAfter(batch, i, code, state);
      return false;
    }
    if (outcome == LineOutcome::Skipped) {
      warnSkipped(record, batch.rejections[i], state);
      continue;
    }
    // The first line converted goes alone: its report comes between its
    // compact and its full record. So does a line that cannot join a run.
    const int64_t to = state.counts.NCONV == 0 ? i + 1 : endOfConvertedRun(batch, i, state);
    if (to == i + 1) {
      emitLine(batch, i, record, state);
      continue;
    }
    emitRun(batch, i, to, state);
    i = to - 1;
  }
  return true;
}

// The progress line's lookup of the window's end.
struct WindowEndOfRun {
  const UnitFile* lineList;
  int64_t istart;
  int64_t nrec;
  int32_t iwlend;
};

int64_t findEndOfRun(const void* context) {
  const auto* window = static_cast<const WindowEndOfRun*>(context);
  return findWindowEnd(*window->lineList, window->istart, window->nrec, window->iwlend);
}

}  // namespace

void convertLines(const LineSettings& settings, const Window& window, int64_t istart, int64_t nrec,
                  const TransferBlocks& blocks, const ConversionFiles& files, Console& console, RunCounts& counts) {
  const WindowEndOfRun windowEnd{&files.lineList, istart, nrec, window.IWLEND};
  const Progress progress =
      startProgress(console, istart, {findEndOfRun, &windowEnd}, files.door.isTerminal(console.errorDescriptor()), files.door);
  LoopState state{settings,       settings.fullOutput, settings.IFVAC, nrec,    progress, counts, files.lineList,
                  files.writer,   files.beforeFirstAppend,         console};
  {
    // The batches first: however the loop ends (beyond the window, or a
    // refused write), the ring is emptied and its workers stopped before
    // the reader's blocks they convert from are freed.
    LineBatches batches(files.lineList, istart, nrec, blocks.lineRecords);
    ConversionRing ring(blocks.convertAhead, files.door);
    for (;;) {
      // The ring filled ahead: the workers convert these while the oldest
      // batch is appended. Past a batch the window ends in, nothing more is
      // read: a window of a few lines reads one span.
      while (ring.hasRoom() && !ring.windowEndQueued()) {
        const std::optional<RecordBatch> next = batches.next(CONVERSION_BATCH, ring.oldestRecord());
        if (!next.has_value()) break;
        ring.queue(next->packed, next->count, next->available, next->first, settings);
      }
      if (ring.oldestRecord() == INT64_MAX) break;  // the list is done
      const bool more = emitBatch(ring.oldest(), state);
      ring.releaseOldest();
      if (!more) break;
    }
  }
  endProgress(state.progress);
  if (counts.NCONV > 0) counts.lastWavelength = placedWavelength(state.lastConvertedCode, settings.IFVAC);
  if (counts.skipped > 0) {
    files.writer.handOverPendingLines();
    console.diagnosticLine("warning: " + std::to_string(counts.skipped) + " records skipped in all");
  }
}

RunCounts convertWindow(const ControlRecord& control, FullOutput fullOutput, const Window& window,
                        const WindowSearch& search,
                        const TransferBlocks& blocks, const LevelTables* levels, const ConversionFiles& files,
                        Console& console) {
  RunCounts counts{control.NLINES};
  counts.lastWavelength = search.reportedWavelength;
  if (search.convert) {
    const LineSettings settings{control.IFVAC, fullOutput, control.RATIOLG, window.IGRIDBEG, window.IWLEND, levels};
    convertLines(settings, window, search.ISTART, search.NREC, blocks, files, console, counts);
  }
  return counts;
}

}  // namespace tio
