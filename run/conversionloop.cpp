#include <cmath>
#include <cstdint>
#include <string>

#include "records/blockbuffer.h"
#include "records/linewalk.h"
#include "records/littleendian.h"
#include "records/records.h"
#include "run/console.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run.h"
#include "tables/portablemath.h"
#include "tables/tables.h"

namespace tio {

namespace {

// 2.9979246e17 in single precision, widened: c in nm/s.
constexpr double LIGHT_SPEED_NM = static_cast<double>(2.9979246e17f);
constexpr float FOUR_PI = 12.5664f;
constexpr float STRENGTH_FACTOR = 0.01502f;
constexpr int SECOND_WIDTH_CODE = 1;
constexpr int THIRD_WIDTH_CODE = 9384;
// Skipped records named one by one on standard error before only counting.
constexpr int32_t SKIP_WARNINGS_SHOWN = 10;
// How many records ahead the table entries are fetched into the cache.
constexpr int64_t PREFETCH_DISTANCE = 12;

// Everything one line needs, computed before anything is stored.
struct LineQuantities {
  int isoslot;
  int massno;
  double wlair;
  double wlsyn;
  int32_t ilev1;
  int32_t ilev2;
  CompactLine compact;
};

// Why a record cannot be converted: the field and its value.
struct Rejection {
  const char* field = nullptr;
  int64_t value = 0;
  const char* range = "";
};

// Grid position from lnsyn = ln(wlsyn): trunc(lnsyn / RATIOLG + 0.5) -
// IGRIDBEG + 1, double precision; false when it does not fit in int32 (or
// wlsyn is not positive).
bool gridPosition(double lnsyn, int32_t* igrid) {
  const double index = std::trunc(lnsyn / RATIOLG + 0.5);
  return truncateToInt32(index - static_cast<double>(IGRIDBEG) + 1.0, igrid);
}

// A line's wavelengths: WLVAC, WLAIR, and ln(WLSYN) for its grid position.
struct Wavelengths {
  double wlvac;
  double wlair;
  double lnsyn;
};

Wavelengths wavelengthsOf(int32_t iwl) {
  Wavelengths w;
  w.wlvac = WLVAC(iwl);
  w.wlair = w.wlvac + static_cast<double>(airShiftOf(w.wlvac));
  w.lnsyn = portableLog(IFVAC == 1 ? w.wlvac : w.wlair);
  return w;
}

// The exponential and the logarithm are long chains of dependent steps.
// When block reads have brought the records ahead, the wavelengths of a
// batch of them are computed in one loop whose iterations are independent,
// so the processor overlaps several lines' chains. The same functions of the
// same codes: the same bits as line by line. A batch may run past the
// window or over records that are skipped; it has no effect besides.
constexpr int WAVELENGTH_BATCH = 32;
struct WavelengthBatch {
  int64_t first = 0;
  int64_t count = 0;
  Wavelengths lines[WAVELENGTH_BATCH];
};
WavelengthBatch BATCH;

void fillBatch(int64_t record) {
  int32_t codes[WAVELENGTH_BATCH];
  int count = 0;
  for (; count < WAVELENGTH_BATCH; ++count) {
    const unsigned char* packed = walkedLineAhead(record + count);
    if (packed == nullptr) break;
    codes[count] = loadI32(packed + OFFSET_IWL);
  }
  for (int i = 0; i < count; ++i) BATCH.lines[i] = wavelengthsOf(codes[i]);
  BATCH.first = record;
  BATCH.count = count;
}

Wavelengths lineWavelengths(int64_t record, int32_t iwl) {
  if (blockBufferingEnabled()) {
    if (record < BATCH.first || record >= BATCH.first + BATCH.count) fillBatch(record);
    const int64_t at = record - BATCH.first;
    if (at >= 0 && at < BATCH.count) return BATCH.lines[at];
  }
  return wavelengthsOf(iwl);
}

// Checks the record's codes against the tables; computes the line when they
// all index inside them.
Rejection computeLine(int64_t record, const PackedLine& line, LineQuantities* q) {
  if (!isValidIsotopeCode(line.ISOCODE)) return {"ISOCODE", line.ISOCODE, "8950..8954 by absolute value"};
  if (!isValidPowerCode(line.LOGCODE1)) return {"LOGCODE1", line.LOGCODE1, "1..32768"};
  if (!isValidPowerCode(line.LOGCODE2)) return {"LOGCODE2", line.LOGCODE2, "1..32768"};
  if (!isValidPowerCode(line.LOGCODE3)) return {"LOGCODE3", line.LOGCODE3, "1..32768"};
  q->ilev1 = ILEV1(line.LEVCODE1, line.LEVCODE2);
  q->ilev2 = ILEV2(line.LEVCODE1, line.LEVCODE2);
  if (LINOUT >= 0) {
    if (!isValidLevelIndex(q->ilev1)) return {"ILEV1", q->ilev1, "1..269300"};
    if (!isValidLevelIndex(q->ilev2)) return {"ILEV2", q->ilev2, "1..269300"};
  }
  q->isoslot = ISOSLOT(line.ISOCODE);
  q->massno = MASSNO(line.ISOCODE);

  const Wavelengths w = lineWavelengths(record, line.IWL);
  q->wlair = w.wlair;
  q->wlsyn = IFVAC == 1 ? w.wlvac : w.wlair;
  CompactLine& c = q->compact;
  if (!gridPosition(w.lnsyn, &c.IGRID)) return {"IWL", line.IWL, "a grid position inside int32"};

  // Single precision from here on, in exactly this order.
  const float freq = static_cast<float>(LIGHT_SPEED_NM / q->wlsyn);
  const float freq4pi = freq * FOUR_PI;
  c.strength = ((TABLOG(line.LOGCODE2) * STRENGTH_FACTOR) / freq) * XISO[q->isoslot - 1];
  c.logcode1Value = TABLOG(line.LOGCODE1);
  c.width1 = TABLOG(line.LOGCODE3) / freq4pi;
  c.width2 = TABLOG(SECOND_WIDTH_CODE) / freq4pi;
  c.width3 = TABLOG(THIRD_WIDTH_CODE) / freq4pi;
  return {};
}

int32_t SKIPPED = 0;

void warnSkipped(int64_t record, const Rejection& why) {
  ++SKIPPED;
  if (SKIPPED > SKIP_WARNINGS_SHOWN) return;
  // Block-buffered, the records before it reach their files first, as they
  // would record by record.
  flushPendingRecords();
  writeDiagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

void convertLine(const PackedLine& line, const LineQuantities& q) {
  setLineFields(q.wlair, q.wlsyn, q.massno, q.isoslot, line.LOGCODE1);
  writeCompactLine(q.compact);
  // The pipeline's count wraps like its int32 rather than overflowing.
  NLINES = static_cast<int32_t>(static_cast<uint32_t>(NLINES) + 1u);
  if (NCONV == 0) {
    flushPendingRecords();  // the record is in its file before the report says so
    reportFirstConverted(q.wlsyn);
  }
  ++NCONV;
  if (LINOUT >= 0) {
    writeFullLine(q.ilev1, q.ilev2, q.isoslot, line.LOGCODE2, line.LOGCODE3);
    ++NFULL;
  }
}

}  // namespace

bool convertPackedLine(int64_t record) {
  const PackedLine line = decodePackedLine(IIIIIII);
  if (line.IWL > IWLEND) return false;
  LineQuantities q;
  const Rejection why = computeLine(record, line, &q);
  if (why.field != nullptr) {
    warnSkipped(record, why);
    return true;
  }
  convertLine(line, q);
  return true;
}

namespace {

// A line's power codes and levels pick entries all over TABLOG (128 KB)
// and the level tables (22.6 MB), so each line would wait for memory
// several times. When a block read has brought the record
// `PREFETCH_DISTANCE` ahead, its level entries are requested now (TABLOG
// stays cached between lines). Record by record, the system calls between
// lines push both out of the cache: the current record's entries are
// requested, and arrive while its wavelengths are computed and its compact
// record is written. Only a hint: nothing computed depends on it.
void prefetchTablesOf(const unsigned char* packed, bool powerCodes) {
  const PackedLine line = decodePackedLine(packed);
  if (powerCodes) {
    for (const int code : {static_cast<int>(line.LOGCODE1), static_cast<int>(line.LOGCODE2),
                           static_cast<int>(line.LOGCODE3)}) {
      if (isValidPowerCode(code)) __builtin_prefetch(&TABLOG_VALUES[code - 1]);
    }
  }
  if (LINOUT < 0 || !isValidIsotopeCode(line.ISOCODE)) return;
  const int slot = ISOSLOT(line.ISOCODE);
  for (const int32_t level : {ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)}) {
    if (!isValidLevelIndex(level)) continue;
    __builtin_prefetch(&ETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(STATETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(&XJTIO_TABLE[level - 1]);
  }
}

}  // namespace

void convertLines() {
  SKIPPED = 0;
  BATCH.count = 0;
  startProgress(ISTART);
  for (int64_t record = ISTART; record <= NREC; ++record) {
    readWalkedLine(record, NREC);
    if (record >= PROGRESS_CHECK_AT) progressCheck(record, loadI32(IIIIIII + OFFSET_IWL));
    if (const unsigned char* ahead = walkedLineAhead(record + PREFETCH_DISTANCE)) {
      if (LINOUT >= 0) prefetchTablesOf(ahead, false);
    } else {
      prefetchTablesOf(IIIIIII, true);
    }
    if (!convertPackedLine(record)) break;
  }
  endProgress();
  // Before the last warning, as record by record it would follow every write.
  flushPendingRecords();
  if (SKIPPED > 0) {
    writeDiagnosticLine("warning: " + std::to_string(SKIPPED) + " records skipped in all");
  }
}

}  // namespace tio
