#include <cstdint>
#include <string>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/linereader.h"
#include "records/linewriter.h"
#include "records/littleendian.h"
#include "records/records.h"
#include "run/console.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run.h"
#include "tables/tables.h"

namespace tio {

namespace {

// Skipped records named one by one on standard error before only counting.
constexpr int32_t SKIP_WARNINGS_SHOWN = 10;
// Lines whose wavelengths are computed in one loop before they are converted.
constexpr int64_t WAVELENGTH_BATCH = 32;
// How many records ahead the table entries are fetched into the cache.
constexpr int64_t PREFETCH_DISTANCE = 12;

// A line's power codes and levels pick entries all over TABLOG (128 KB) and
// the level tables (22.6 MB), so each line would wait for memory several
// times. Asking for them a few records ahead lets them arrive while other
// lines are computed. Only a hint: nothing computed depends on it.
void prefetchTablesOf(const unsigned char* packed, int32_t linout) {
  const PackedLine line = decodePackedLine(packed);
  for (const int code : {static_cast<int>(line.LOGCODE1), static_cast<int>(line.LOGCODE2),
                         static_cast<int>(line.LOGCODE3)}) {
    if (isValidPowerCode(code)) __builtin_prefetch(&TABLOG_VALUES[code - 1]);
  }
  if (linout < 0 || !isValidIsotopeCode(line.ISOCODE)) return;
  const int slot = ISOSLOT(line.ISOCODE);
  for (const int32_t level : {ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)}) {
    if (!isValidLevelIndex(level)) continue;
    __builtin_prefetch(&ETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(STATETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(&XJTIO_TABLE[level - 1]);
  }
}

void warnSkipped(int64_t record, const Rejection& why, RunCounts& counts) {
  ++counts.skipped;
  if (counts.skipped > SKIP_WARNINGS_SHOWN) return;
  writeDiagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

// Appends a converted line's records and counts them.
void emitLine(const ConvertedLine& line, int32_t linout, RunCounts& counts) {
  unsigned char compact[COMPACT_LINE_LENGTH];
  encodeCompactLine(line.compact, compact);
  appendLineRecord(UNIT_COMPACT_LINES, compact, sizeof compact);
  // The pipeline's count wraps like its int32 rather than overflowing.
  counts.NLINES = static_cast<int32_t>(static_cast<uint32_t>(counts.NLINES) + 1u);
  counts.lastWavelength = line.full.wlsyn;
  if (counts.NCONV == 0) reportFirstConverted(line.full.wlsyn);
  ++counts.NCONV;
  if (linout >= 0) {
    unsigned char full[FULL_LINE_LENGTH];
    encodeFullLine(line.full, full);
    appendLineRecord(UNIT_FULL_LINES, full, sizeof full);
    ++counts.NFULL;
  }
}

// Converts the records of one span; false when a line lies beyond the window.
bool convertSpan(const LineSpan& span, const LineSettings& settings, Progress& progress, RunCounts& counts) {
  for (int64_t from = 0; from < span.count; from += WAVELENGTH_BATCH) {
    const int64_t batch = span.count - from < WAVELENGTH_BATCH ? span.count - from : WAVELENGTH_BATCH;
    const unsigned char* packed = span.bytes + from * static_cast<int64_t>(PACKED_LINE_LENGTH);
    // Independent iterations: the processor overlaps several lines' chains.
    // A batch may run past the window or over skipped records; it has no
    // effect besides.
    Wavelengths wavelengths[WAVELENGTH_BATCH];
    for (int64_t i = 0; i < batch; ++i) {
      wavelengths[i] = wavelengthsOf(loadI32(packed + i * PACKED_LINE_LENGTH + OFFSET_IWL), settings.IFVAC);
    }
    for (int64_t i = 0; i < batch; ++i) {
      const int64_t at = from + i;
      const int64_t record = span.first + at;
      const unsigned char* bytes = span.bytes + at * static_cast<int64_t>(PACKED_LINE_LENGTH);
      if (at + PREFETCH_DISTANCE < span.count) {
        prefetchTablesOf(bytes + PREFETCH_DISTANCE * PACKED_LINE_LENGTH, settings.LINOUT);
      } else if (span.count == 1) {
        prefetchTablesOf(bytes, settings.LINOUT);
      }
      if (record >= progress.checkAt) progressCheck(progress, record, loadI32(bytes + OFFSET_IWL), counts.NCONV);
      const ConvertedLine line = convertPackedLine(bytes, settings, wavelengths[i]);
      if (line.outcome == LineOutcome::BeyondWindow) return false;
      if (line.outcome == LineOutcome::Skipped) {
        warnSkipped(record, line.rejection, counts);
        continue;
      }
      emitLine(line, settings.LINOUT, counts);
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
