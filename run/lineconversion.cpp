/*
 * Checks one packed record, then computes the fields of its compact and full records, or reports
 * why it gives none. The wavelengths are worked out apart from the rest, so that a caller meeting
 * the same IWL again can pass them in instead of computing them anew. The range checks come before
 * the table lookups, because the codes and the isotope slot index those tables.
 */
#include "run/lineconversion.h"

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/synthesisgrid.h"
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

ConvertedLine skipped(const char* field, int64_t value, const char* range) {
  ConvertedLine line{};
  line.outcome = LineOutcome::Skipped;
  line.rejection = {field, value, range};
  return line;
}

}  // namespace

Wavelengths wavelengthsOf(int32_t iwl, int32_t ifvac) {
  Wavelengths w;
  w.wlvac = WLVAC(iwl);
  w.wlair = w.wlvac + static_cast<double>(airShiftOf(w.wlvac));
  // IFVAC 1 selects the vacuum wavelength, any other value the air one. full.wlsyn repeats this
  // choice below and must agree with it, or the grid index would belong to another wavelength.
  w.lnsyn = portableLog(ifvac == 1 ? w.wlvac : w.wlair);
  return w;
}

ConvertedLine convertPackedLine(const unsigned char* packed, const LineSettings& settings) {
  return convertPackedLine(packed, settings, wavelengthsOf(decodePackedLine(packed).IWL, settings.IFVAC));
}

// `w` must come from this record's IWL and the same IFVAC, since the grid position and the
// frequency both rest on it.
ConvertedLine convertPackedLine(const unsigned char* packed, const LineSettings& settings,
                                const Wavelengths& w) {
  const PackedLine line = decodePackedLine(packed);
  // Tested before the codes, so a record past IWLEND gives BeyondWindow even when its codes are
  // out of range.
  if (line.IWL > settings.IWLEND) return ConvertedLine{LineOutcome::BeyondWindow, {}, {}, {}};
  if (!isValidIsotopeCode(line.ISOCODE)) return skipped("ISOCODE", line.ISOCODE, "8950..8954 by absolute value");
  if (!isValidPowerCode(line.LOGCODE1)) return skipped("LOGCODE1", line.LOGCODE1, "1..32768");
  if (!isValidPowerCode(line.LOGCODE2)) return skipped("LOGCODE2", line.LOGCODE2, "1..32768");
  if (!isValidPowerCode(line.LOGCODE3)) return skipped("LOGCODE3", line.LOGCODE3, "1..32768");
  const int32_t ilev1 = ILEV1(line.LEVCODE1, line.LEVCODE2);
  const int32_t ilev2 = ILEV2(line.LEVCODE1, line.LEVCODE2);
  // With a negative LINOUT the level indices go unchecked into the full fields, which convertRange
  // encodes only when LINOUT is at least 0.
  if (settings.LINOUT >= 0) {
    if (!isValidLevelIndex(ilev1)) return skipped("ILEV1", ilev1, "1..269300");
    if (!isValidLevelIndex(ilev2)) return skipped("ILEV2", ilev2, "1..269300");
  }

  // Every field is set below: a converted line is not cleared first (the
  // clear of the whole value cost more than the rest of the conversion).
  ConvertedLine result;
  result.outcome = LineOutcome::Converted;
  result.rejection = {nullptr, 0, ""};
  FullLineFields& full = result.full;
  full.isoslot = ISOSLOT(line.ISOCODE);
  full.massno = MASSNO(line.ISOCODE);
  full.ilev1 = ilev1;
  full.ilev2 = ilev2;
  full.logcode1 = line.LOGCODE1;
  full.logcode2 = line.LOGCODE2;
  full.logcode3 = line.LOGCODE3;
  full.wlair = w.wlair;
  full.wlsyn = settings.IFVAC == 1 ? w.wlvac : w.wlair;

  CompactLine& c = result.compact;
  if (!gridPosition(w.lnsyn, settings.RATIOLG, settings.IGRIDBEG, &c.IGRID)) {
    return skipped("IWL", line.IWL, "a grid position inside int32");
  }
  // Single precision from here on, in exactly this order.
  const float freq = static_cast<float>(LIGHT_SPEED_NM / full.wlsyn);
  const float freq4pi = freq * FOUR_PI;
  // Regrouping these factors could change the rounding and so the stored value. Isotope slots
  // count from 1, hence the - 1.
  c.strength = ((TABLOG(line.LOGCODE2) * STRENGTH_FACTOR) / freq) * XISO[full.isoslot - 1];
  c.logcode1Value = TABLOG(line.LOGCODE1);
  c.width1 = TABLOG(line.LOGCODE3) / freq4pi;
  c.width2 = TABLOG(SECOND_WIDTH_CODE) / freq4pi;
  c.width3 = TABLOG(THIRD_WIDTH_CODE) / freq4pi;
  return result;
}

}  // namespace tio
