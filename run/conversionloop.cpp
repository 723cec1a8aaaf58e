#include <cmath>
#include <cstdint>
#include <string>

#include "records/records.h"
#include "run/console.h"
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

// Grid position: trunc(ln(wlsyn) / RATIOLG + 0.5) - IGRIDBEG + 1, double
// precision; false when it does not fit in int32 (or wlsyn is not positive).
bool gridPosition(double wlsyn, int32_t* igrid) {
  const double index = std::trunc(portableLog(wlsyn) / RATIOLG + 0.5);
  return truncateToInt32(index - static_cast<double>(IGRIDBEG) + 1.0, igrid);
}

// Checks the record's codes against the tables; computes the line when they
// all index inside them.
Rejection computeLine(const PackedLine& line, LineQuantities* q) {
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

  const double wlvac = WLVAC(line.IWL);
  q->wlair = wlvac + static_cast<double>(airShiftOf(wlvac));
  q->wlsyn = IFVAC == 1 ? wlvac : q->wlair;
  CompactLine& c = q->compact;
  if (!gridPosition(q->wlsyn, &c.IGRID)) return {"IWL", line.IWL, "a grid position inside int32"};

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
  writeDiagnosticLine("warning: record " + std::to_string(record) + " skipped: " + why.field + " = " +
                      std::to_string(why.value) + " outside " + why.range);
}

void convertLine(const PackedLine& line, const LineQuantities& q) {
  setLineFields(q.wlair, q.wlsyn, q.massno, q.isoslot, line.LOGCODE1);
  writeCompactLine(q.compact);
  // The pipeline's count wraps like its int32 rather than overflowing.
  NLINES = static_cast<int32_t>(static_cast<uint32_t>(NLINES) + 1u);
  if (NCONV == 0) reportFirstConverted(q.wlsyn);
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
  const Rejection why = computeLine(line, &q);
  if (why.field != nullptr) {
    warnSkipped(record, why);
    return true;
  }
  convertLine(line, q);
  return true;
}

void convertLines() {
  SKIPPED = 0;
  for (int64_t record = ISTART; record <= NREC; ++record) {
    readPackedLine(record);
    if (!convertPackedLine(record)) break;
  }
  if (SKIPPED > 0) {
    writeDiagnosticLine("warning: " + std::to_string(SKIPPED) + " records skipped in all");
  }
}

}  // namespace tio
