#pragma once
// Converting one packed record: a pure function of the record, the run's
// settings (its level tables among them) and the read-only start-up tables. Every value of both records is
// computed here, the table lookups of the full record too; the record
// modules only place them. The conversion ring, the tests and the fuzz
// targets all call it directly.
//
// Per-line quantities, double precision unless marked:
//   WLVAC   exp(IWL * WLCODESTEP), nm
//   WLAIR   WLVAC + AIRSHIFT of the nearest 0.1 nm grid point (single, widened)
//   WLSYN   WLVAC when IFVAC = 1, else WLAIR
//   FREQ    2.9979246e17 / WLSYN, rounded to single; FREQ4PI = FREQ * 12.5664 (single)
//   IGRID   trunc(ln(WLSYN) / RATIOLG + 0.5) - IGRIDBEG + 1, int32
//   strength ((TABLOG(LOGCODE2) * 0.01502) / FREQ) * XISO(ISOSLOT), single, in that order
//   widths  TABLOG(LOGCODE3), TABLOG(1), TABLOG(9384), each / FREQ4PI, single
// and for the full record (FullOutput::On), looked up as stored:
//   ETIO, STATETIO of ILEV1 and ILEV2 in ISOSLOT; XJTIO of both; TABLOG of
//   LOGCODE1 and LOGCODE2; log gf and log width, the exponents of LOGCODE2
//   and LOGCODE3; X2ISO and LABELISO of ISOSLOT.

#include <cstdint>
#include <cstring>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "kernel/lineconversiongrid.h"
#include "kernel/placedwavelength.h"
#include "tables/tablog.h"

namespace tio {

// 2.9979246e17 in single precision, widened: c in nm/s, as FREQ is computed.
inline constexpr double LIGHT_SPEED_NM = static_cast<double>(2.9979246e17f);

// What the conversion of a line needs of the control record and the window.
struct LineSettings {
  int32_t IFVAC;     // 1: vacuum placement; else air
  FullOutput fullOutput;  // On: full records too, whose level indices must index the tables
  double RATIOLG;    // grid step
  int32_t IGRIDBEG;  // first grid point of the window
  int32_t IWLEND;    // window end as a line-list code
  const LevelTables* levels;  // with full records: the run's loaded tables, read by every one of them
};

// A line's wavelengths: WLVAC and WLAIR (for the full record), FREQ, and a
// bracket of ln(WLSYN) for its grid position (kernel/lineconversiongrid.h).
struct Wavelengths {
  double wlvac;  // NaN from compactWavelengthsOf
  double wlair;  // NaN from compactWavelengthsOf
  float freq;
  LogBracket lnsyn;
};

// The exponential of a line (and, rarely, its logarithm): the long chains of
// its conversion, computed apart so that a batch of lines can overlap them.
Wavelengths wavelengthsOf(int32_t iwl, int32_t ifvac);

// wavelengthsOf for a code whose WLVAC(iwl) is already computed.
Wavelengths wavelengthsFrom(int32_t iwl, int32_t ifvac, double wlvac);

// The code whose exponential was computed last, and its WLVAC: the
// wavelengths of codes near it follow from it by a short series.
struct WavelengthAnchor {
  double exponent = 0;
  double wlvac = 0;
  bool known = false;
};

// What a compact record needs of a line's wavelengths, FREQ and the bracket
// of ln(WLSYN), exactly what wavelengthsOf gives them: WLVAC is bracketed
// from `anchor` when the code lies near it, and the exponential computed
// (and made the anchor) only when the bracket leaves the air shift or FREQ
// open, or the code lies far from the anchor.
Wavelengths compactWavelengthsOf(int32_t iwl, int32_t ifvac, WavelengthAnchor& anchor);

enum class LineOutcome : uint8_t {
  Converted,     // compact (and full) record fields are set
  BeyondWindow,  // IWL > IWLEND: the loop stops here
  Skipped,       // a code indexes outside the tables: see rejection
};

// Why a record cannot be converted: the field, its value, the valid range.
struct Rejection {
  const char* field;
  int64_t value;
  const char* range;
};

struct ConvertedLine {
  LineOutcome outcome;
  Rejection rejection;  // when skipped
  CompactLine compact;  // when converted
  FullLine full;        // when converted with full records
};

// The values of a compact record that follow from its code alone: every
// record of one code shares them.
struct CodeValues {
  int32_t IGRID;
  bool placed;  // false: no grid position inside int32 (the line is skipped)
  float freq;
  float freq4pi;
  float width2;  // TABLOG(1) / FREQ4PI
  float width3;  // TABLOG(9384) / FREQ4PI
};

namespace lineconversion {

inline constexpr float FOUR_PI = 12.5664f;
inline constexpr float STRENGTH_FACTOR = 0.01502f;
inline constexpr int SECOND_WIDTH_CODE = 1;
inline constexpr int THIRD_WIDTH_CODE = 9384;

}  // namespace lineconversion

// The code's values for a line of code iwl with wavelengths `w`, single
// precision from FREQ on, in exactly this order.
inline CodeValues codeValuesOf(int32_t iwl, const LineSettings& settings, const Wavelengths& w) {
  using namespace lineconversion;
  CodeValues v;
  v.placed = gridPositionIn(w.lnsyn, iwl, settings.IFVAC, settings.RATIOLG, settings.IGRIDBEG, &v.IGRID);
  v.freq = w.freq;
  v.freq4pi = v.freq * FOUR_PI;
  v.width2 = TABLOG(SECOND_WIDTH_CODE) / v.freq4pi;
  v.width3 = TABLOG(THIRD_WIDTH_CODE) / v.freq4pi;
  return v;
}

// Whether the codes a compact record reads index their tables: the
// ISOCODE and power-code checks of a line's rejection, in one.
inline bool compactCodesValid(const PackedLine& line) {
  return isValidIsotopeCode(line.ISOCODE) && isValidPowerCode(line.LOGCODE1) && isValidPowerCode(line.LOGCODE2) &&
         isValidPowerCode(line.LOGCODE3);
}

// The compact record of a placed line whose codes are valid. The table
// entries are read into values first: the stores into the record may alias
// the tables for all the compiler knows, and would make it read them again.
// `slot` is ISOSLOT(line.ISOCODE).
inline CompactLine compactLineOf(const PackedLine& line, const CodeValues& v, int slot) {
  using namespace lineconversion;
  const float logcode1 = TABLOG(line.LOGCODE1);
  const float logcode2 = TABLOG(line.LOGCODE2);
  const float logcode3 = TABLOG(line.LOGCODE3);
  CompactLine c;
  c.IGRID = v.IGRID;
  c.strength = ((logcode2 * STRENGTH_FACTOR) / v.freq) * XISO[slot - 1];
  c.logcode1Value = logcode1;
  c.width1 = logcode3 / v.freq4pi;
  c.width2 = v.width2;
  c.width3 = v.width3;
  return c;
}
inline CompactLine compactLineOf(const PackedLine& line, const CodeValues& v) {
  return compactLineOf(line, v, ISOSLOT(line.ISOCODE));
}

// The level indices of a line, which only a full record uses.
struct LevelIndices {
  int32_t ilev1 = 0;
  int32_t ilev2 = 0;
};

// The full record's values of a converted line whose levels index the
// tables, `slot` its ISOSLOT. Every table entry is read before the first
// store, for the same reason as in compactLineOf.
inline void fullLineOf(const PackedLine& line, LevelIndices levels, int slot, double wlair, double wlsyn,
                       const LevelTables& tables, FullLine& full) {
  const double energy1 = ETIO(tables, levels.ilev1, slot);
  const double energy2 = ETIO(tables, levels.ilev2, slot);
  const float j1 = XJTIO(tables, levels.ilev1);
  const float j2 = XJTIO(tables, levels.ilev2);
  const float logcode1 = TABLOG(line.LOGCODE1);
  const float logcode2 = TABLOG(line.LOGCODE2);
  unsigned char label1[LEVEL_LABEL_LENGTH];
  unsigned char label2[LEVEL_LABEL_LENGTH];
  std::memcpy(label1, STATETIO(tables, levels.ilev1, slot), LEVEL_LABEL_LENGTH);
  std::memcpy(label2, STATETIO(tables, levels.ilev2, slot), LEVEL_LABEL_LENGTH);
  full.WLAIR = wlair;
  full.WLSYN = wlsyn;
  full.energy1 = energy1;
  full.energy2 = energy2;
  std::memcpy(full.label1, label1, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(full.label2, label2, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(full.isotopeLabel, LABELISO[slot - 1], ISOTOPE_LABEL_LENGTH);
  full.MASSNO = MASSNO(line.ISOCODE);
  full.x2iso = X2ISO[slot - 1];
  full.loggf = powerCodeExponent(line.LOGCODE2);
  full.j1 = j1;
  full.j2 = j2;
  full.logcode1Value = logcode1;
  full.logcode2Value = logcode2;
  full.logwidth = powerCodeExponent(line.LOGCODE3);
}

// Converts a decoded packed record, its wavelengths already computed by
// wavelengthsOf(IWL, IFVAC).
ConvertedLine convertLine(const PackedLine& line, const LineSettings& settings, const Wavelengths& wavelengths);
// The same for the 16-byte packed record at `packed`, computing the
// wavelengths itself.
ConvertedLine convertPackedLine(const unsigned char* packed, const LineSettings& settings);

}  // namespace tio
