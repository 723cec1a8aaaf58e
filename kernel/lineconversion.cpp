#include "kernel/lineconversion.h"

#include <cstring>
#include <limits>
#include <optional>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/synthesisgrid.h"
#include "tables/portablemath.h"
#include "tables/tables.h"

namespace tio {

static_assert(FULL_LEVEL_LABEL_LENGTH == LEVEL_LABEL_LENGTH, "a level label is copied whole");

namespace {

// Why a line inside the window cannot be converted, when a code indexes
// outside the tables; nothing when it can be.
std::optional<Rejection> rejectionOf(const PackedLine& line, int32_t ilev1, int32_t ilev2, FullOutput fullOutput) {
  if (!isValidIsotopeCode(line.ISOCODE)) return Rejection{"ISOCODE", line.ISOCODE, "8950..8954 by absolute value"};
  if (!isValidPowerCode(line.LOGCODE1)) return Rejection{"LOGCODE1", line.LOGCODE1, "1..32768"};
  if (!isValidPowerCode(line.LOGCODE2)) return Rejection{"LOGCODE2", line.LOGCODE2, "1..32768"};
  if (!isValidPowerCode(line.LOGCODE3)) return Rejection{"LOGCODE3", line.LOGCODE3, "1..32768"};
  if (fullOutput == FullOutput::On && !isValidLevelIndex(ilev1)) return Rejection{"ILEV1", ilev1, "1..269300"};
  if (fullOutput == FullOutput::On && !isValidLevelIndex(ilev2)) return Rejection{"ILEV2", ilev2, "1..269300"};
  return std::nullopt;
}

LevelIndices levelIndicesOf(const PackedLine& line, FullOutput fullOutput) {
  if (fullOutput == FullOutput::Off) return {};
  return {ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)};
}

// FREQ of WLSYN, in single precision.
float frequencyOf(double wlsyn) { return static_cast<float>(LIGHT_SPEED_NM / wlsyn); }

// WLVAC's own argument: the brackets are built on it.
double exponentOf(int32_t iwl) { return static_cast<double>(iwl) * WLCODESTEP; }

}  // namespace

Wavelengths wavelengthsOf(int32_t iwl, int32_t ifvac) { return wavelengthsFrom(iwl, ifvac, WLVAC(iwl)); }

Wavelengths wavelengthsFrom(int32_t iwl, int32_t ifvac, double wlvac) {
  Wavelengths w;
  const double exponent = exponentOf(iwl);
  w.wlvac = wlvac;
  w.wlair = w.wlvac + static_cast<double>(airShiftOf(w.wlvac));
  const double wlsyn = ifvac == 1 ? w.wlvac : w.wlair;
  w.freq = frequencyOf(wlsyn);
  w.lnsyn = logBracketOf(exponent, w.wlvac, wlsyn);
  return w;
}

Wavelengths compactWavelengthsOf(int32_t iwl, int32_t ifvac, WavelengthAnchor& anchor) {
  const double exponent = exponentOf(iwl);
  WavelengthBracket vacuum{};
  if (anchor.known && wavelengthNear(anchor.exponent, anchor.wlvac, exponent, &vacuum)) {
    float shift = 0.0f;
    if (ifvac == 1 || airShiftOver(vacuum.low, vacuum.high, &shift)) {
      // WLAIR = WLVAC + the shift, rounded, never falls as WLVAC grows, and
      // FREQ never rises as WLSYN does.
      const double widened = ifvac == 1 ? 0.0 : static_cast<double>(shift);
      const float freqHigh = frequencyOf(vacuum.low + widened);
      if (freqHigh == frequencyOf(vacuum.high + widened)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, freqHigh, logBracketOfShifted(exponent, widened / vacuum.low)};
      }
    }
  }
  const Wavelengths w = wavelengthsOf(iwl, ifvac);
  anchor = {exponent, w.wlvac, true};
  return w;
}

ConvertedLine convertPackedLine(const unsigned char* packed, const LineSettings& settings) {
  const PackedLine line = decodePackedLine(packed);
  return convertLine(line, settings, wavelengthsOf(line.IWL, settings.IFVAC));
}

ConvertedLine convertLine(const PackedLine& line, const LineSettings& settings, const Wavelengths& w) {
  // Every path returns this one value, built in place: a line not converted
  // sets only its outcome (and a skipped one its rejection), and a converted
  // line is not cleared first (the clear, or a copy of the whole value, cost
  // more than the rest of the conversion).
  ConvertedLine result;
  result.outcome = LineOutcome::Converted;
  if (line.IWL > settings.IWLEND) {
    result.outcome = LineOutcome::BeyondWindow;
    return result;
  }
  const LevelIndices levels = levelIndicesOf(line, settings.fullOutput);
  const int32_t ilev1 = levels.ilev1;
  const int32_t ilev2 = levels.ilev2;
  if (const std::optional<Rejection> why = rejectionOf(line, ilev1, ilev2, settings.fullOutput)) {
    result.outcome = LineOutcome::Skipped;
    result.rejection = *why;
    return result;
  }

  const CodeValues values = codeValuesOf(line.IWL, settings, w);
  if (!values.placed) {
    result.outcome = LineOutcome::Skipped;
    result.rejection = {"IWL", line.IWL, "a grid position inside int32"};
    return result;
  }
  result.compact = compactLineOf(line, values);
  if (settings.fullOutput == FullOutput::On) {
    const double wlsyn = settings.IFVAC == 1 ? w.wlvac : w.wlair;
    fullLineOf(line, {ilev1, ilev2}, ISOSLOT(line.ISOCODE), w.wlair, wlsyn, *settings.levels, result.full);
  }
  return result;
}

}  // namespace tio
