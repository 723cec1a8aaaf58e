// The control record of a synthetic run, and output files that already hold
// the records of an earlier run when asked to.

#include <cmath>
#include <cstring>
#include <memory>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "records/truncation.h"
#include "tables/portablemath.h"
#include "tables/tablog.h"
#include "tools/tiogen_parts.h"
#include "units/linewriter.h"
#include "units/sequentialrecords.h"
#include "units/unitopen.h"

namespace tiogen {

namespace {

constexpr double RESOLVING_POWER = 500000.0;
constexpr float TURBULENCE = 2.0f;  // km/s
constexpr float CUTOFF_VALUE = 0.001f;
constexpr int32_t PREDICTION_SWITCH = 1;

// A full record's values for a line placed at wl (air and vacuum alike),
// from tiogen's own level tables.
tio::FullLine fullLineOf(const tio::LevelTables& tables, double wl, int slot, int massno, int32_t ilev1, int32_t ilev2,
                         int logcode1, int logcode2, int logcode3) {
  tio::FullLine full{};
  full.WLAIR = wl;
  full.WLSYN = wl;
  full.energy1 = tio::ETIO(tables, ilev1, slot);
  full.energy2 = tio::ETIO(tables, ilev2, slot);
  std::memcpy(full.label1, tio::STATETIO(tables, ilev1, slot), tio::FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(full.label2, tio::STATETIO(tables, ilev2, slot), tio::FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(full.isotopeLabel, tio::LABELISO[slot - 1], tio::ISOTOPE_LABEL_LENGTH);
  full.MASSNO = massno;
  full.x2iso = tio::X2ISO[slot - 1];
  full.loggf = tio::powerCodeExponent(logcode2);
  full.j1 = tio::XJTIO(tables, ilev1);
  full.j2 = tio::XJTIO(tables, ilev2);
  full.logcode1Value = tio::TABLOG(logcode1);
  full.logcode2Value = tio::TABLOG(logcode2);
  full.logwidth = tio::powerCodeExponent(logcode3);
  return full;
}

// DECKJ is a model atmosphere of 99 depths with 7 quantities each, first
// index fastest: mass column, temperature, gas pressure, electron density,
// Rosseland opacity, radiative acceleration, microturbulence.
constexpr int DEPTHS = 99;
constexpr int QUANTITIES = 7;
static_assert(DEPTHS * QUANTITIES == tio::DECKJ_COUNT);

// 10 ** x with the system's own exp, so the bytes are the same on every machine.
double powerOfTen(double x) { return tio::portableExp(x * tio::portableLog(10.0)); }

void fillAtmosphere(unsigned char* deck) {
  for (int depth = 0; depth < DEPTHS; ++depth) {
    const double s = static_cast<double>(depth) / (DEPTHS - 1);
    const double rhox = powerOfTen(-4.0 + 6.5 * s);       // g/cm2
    const double temperature = 2600.0 + 5400.0 * s * s;             // K
    const double pressure = rhox * powerOfTen(4.5);        // dyn/cm2, log g = 4.5
    const double electrons = powerOfTen(8.0 + 6.0 * s);    // cm-3
    const double opacity = powerOfTen(-4.0 + 4.5 * s);     // cm2/g
    const double acceleration = 1.0e-3 * (1.0 + s);                  // cm/s2
    const double values[QUANTITIES] = {rhox, temperature, pressure, electrons, opacity, acceleration, 2.0e5};
    for (int q = 0; q < QUANTITIES; ++q) {
      tio::storeF32(deck + 4 * (static_cast<size_t>(depth) * QUANTITIES + q), static_cast<float>(values[q]));
    }
  }
}

}  // namespace

int32_t gridLength(double wlbeg, double wlend, double ratiolg) {
  int32_t length = 0;
  if (!tio::truncateToInt32(tio::portableLog(wlend / wlbeg) / ratiolg + 1.0, &length)) return 0;
  return length;
}

void writeControlRecord(tio::UnitFile& control, const unsigned char* record) {
  control.cutBack(0);
  const tio::WriteItem items[] = {{record, tio::CONTROL_RECORD_LENGTH}};
  tio::writeRecord(control, items);
}

void writeControlFile(const Options& options, tio::UnitFile& control) {
  unsigned char record[tio::CONTROL_RECORD_LENGTH] = {};
  const double ratiolg = tio::portableLog(1.0 + 1.0 / RESOLVING_POWER);
  tio::storeI32(record + tio::OFFSET_NLINES, options.prefill);
  tio::storeI32(record + tio::OFFSET_LENGTH, gridLength(options.wlbeg, options.wlend, ratiolg));
  tio::storeI32(record + tio::OFFSET_IFVAC, options.ifvac);
  tio::storeI32(record + tio::OFFSET_IFNLTE, 0);
  tio::storeI32(record + tio::OFFSET_N19, 0);
  tio::storeF32(record + tio::OFFSET_TURBV, TURBULENCE);
  fillAtmosphere(record + tio::OFFSET_DECKJ);
  tio::storeI32(record + tio::OFFSET_IFPRED, PREDICTION_SWITCH);
  tio::storeF64(record + tio::OFFSET_WLBEG, options.wlbeg);
  tio::storeF64(record + tio::OFFSET_WLEND, options.wlend);
  tio::storeF64(record + tio::OFFSET_RESOLU, RESOLVING_POWER);
  tio::storeF64(record + tio::OFFSET_RATIO, 1.0 + 1.0 / RESOLVING_POWER);
  tio::storeF64(record + tio::OFFSET_RATIOLG, ratiolg);
  tio::storeF32(record + tio::OFFSET_CUTOFF, CUTOFF_VALUE);
  tio::storeI32(record + tio::OFFSET_LINOUT, options.linout);
  writeControlRecord(control, record);
}

// The earlier run's lines sit just below the window, 0.01 nm apart, all of
// the main isotope; their records come from the system's own record writers.
void writeOutputFiles(const Options& options, tio::UnitFile& compactLines, tio::UnitFile& fullLines,
                      const GeneratedLevels& levels) {
  constexpr int MAIN_SLOT = 3;
  constexpr int MAIN_MASS = 48;
  constexpr int16_t LOGGF_CODE = 15000;   // log gf = -1.384
  constexpr int16_t DAMPING_CODE = 24000; // log damping = 7.616
  compactLines.cutBack(0);
  fullLines.cutBack(0);
  if (options.prefill == 0) return;

  // Record by record: tiogen's prefill is small, and needs no 2 MiB of blocks.
  const auto writer = std::make_unique<tio::LineWriter>(compactLines, fullLines, tio::RECORD_BY_RECORD);
  for (int32_t i = 0; i < options.prefill; ++i) {
    const int32_t ilev1 = 1 + i % tio::NLEVELS;
    const int32_t ilev2 = ilev1 < tio::NLEVELS ? ilev1 + 1 : ilev1 - 1;
    const double wl = options.wlbeg - 0.01 * (options.prefill - i);
    const int logcode1 = levels.energyCode[MAIN_SLOT - 1][ilev1 - 1];
    tio::CompactLine compact{};
    compact.IGRID = i + 1;
    compact.strength = 1.0e-19f * static_cast<float>(1 + i % 7);
    compact.logcode1Value = tio::TABLOG(logcode1);
    compact.width1 = 5.0e-9f;
    compact.width2 = 5.0e-33f;
    compact.width3 = 1.3e-23f;
    unsigned char compactRecord[tio::COMPACT_LINE_LENGTH];
    tio::encodeCompactLine(compact, compactRecord);
    writer->appendLineRecord(tio::UNIT_COMPACT_LINES, compactRecord, sizeof compactRecord);
    const tio::FullLine full = fullLineOf(levels.tables, wl, MAIN_SLOT, MAIN_MASS, ilev1, ilev2, logcode1, LOGGF_CODE,
                                          DAMPING_CODE);
    unsigned char fullRecord[tio::FULL_LINE_LENGTH];
    tio::encodeFullLine(full, fullRecord);
    writer->appendLineRecord(tio::UNIT_FULL_LINES, fullRecord, sizeof fullRecord);
  }
  writer->close();
}

}  // namespace tiogen
