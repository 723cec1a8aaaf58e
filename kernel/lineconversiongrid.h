#pragma once
// A line's grid position without its logarithm, and its vacuum wavelength
// without its exponential, in nearly every case.
//
// IGRID = trunc(ln(WLSYN) / RATIOLG + 0.5) - IGRIDBEG + 1 (gridPosition,
// records/synthesisgrid.h) is a non-decreasing function of ln(WLSYN) as
// portableLog rounds it: every step (the division by a positive RATIOLG,
// the additions, the truncation) is rounded monotonically. So when both
// ends of an interval known to hold that logarithm truncate to the same
// grid index, the logarithm gives that index too, and need not be
// computed. The interval comes from the exponential the wavelength was made
// with: WLVAC = exp(x) correctly rounded, so ln(WLVAC) lies within 2^-52 of
// x, and ln(WLAIR) = ln(WLVAC) + log1p(r) with r = (WLAIR - WLVAC) / WLVAC,
// a few parts in 10^4, whose series is short. Only a line whose interval
// holds a grid index's boundary (about one in 10^7 on a grid of 10^-6)
// takes portableLog.
//
// The same holds for WLVAC itself where only the compact record needs it:
// exp(x) = exp(xa) * exp(x - xa) for the exponent xa of a code whose WLVAC
// was computed, and for codes within 2^-10 of it the second factor is a
// short series. Every value the compact record takes from WLVAC (the air
// shift's entry, WLAIR, FREQ) is monotonic in it, so when both ends of the
// bracket give the same value, WLVAC gives it too.

#include <cmath>
#include <cstdint>
#include <limits>

#include "records/truncation.h"

namespace tio {

// An interval [low, high] that holds ln(WLSYN) as portableLog rounds it;
// low == high when it is that value itself.
struct LogBracket {
  double low;
  double high;
};

// An interval [low, high] that holds WLVAC as portableExp rounds it.
struct WavelengthBracket {
  double low;
  double high;
};

namespace gridbracket {

// Below it the exponential's result may be subnormal, and its relative
// error no longer 2^-53; half of it must stay normal for the air shift's
// exact difference.
inline constexpr double SMALLEST_BRACKETED = 0x1p-1020;
// |r| at most: four terms of the series, their remainder below 2 u. Air
// shifts are under 3 * 10^-4 of the wavelength at every wavelength.
inline constexpr double LARGEST_SHIFT = 0x1p-10;
// The bracket's half-width for the estimate E: 16 u (1 + |E|), u = 2^-53.
inline constexpr double BRACKET_ERROR = 0x1p-49;
// Grid indices at most this large truncate exactly through int64.
inline constexpr double TRUNCATED_EXACTLY = 0x1p62;
// How far from the anchor's exponent the series for WLVAC reaches, and the
// anchors it starts from: far inside the normal range.
inline constexpr double LARGEST_STEP = 0x1p-10;
inline constexpr double SMALLEST_ANCHOR = 0x1p-1000;
inline constexpr double LARGEST_ANCHOR = 0x1p1000;
// The WLVAC bracket's half-width relative to the estimate: 32 u.
inline constexpr double WAVELENGTH_ERROR = 0x1p-48;

// The error of the estimate E = x + log1p(r), with u = 2^-53, at most:
//   ln(WLVAC) against x: the exponential's rounding             u (1 + 2^-52)
//   r rounded, so log1p(r): with WLAIR - WLVAC exact (Sterbenz)  1.002 u |r|
//     with r = shift / the WLVAC estimate (compactWavelengthsOf:
//     WLAIR's rounding, the estimate's 33 u, the division)     1.04 u
//   the series after r^4: |r|^5 / 5 / (1 - |r|) <= 2^-50 / 5     1.61 u
//   its evaluation (Horner, 1/3 rounded)                         3 u |r|
//   E = x + series rounded, and ln(WLSYN) rounded                2 u |E| + u^2
// in all below u (3.66 + 2 |E|); the half-width used, 16 u (1 + |E|),
// rounded, and the two roundings of E -+ it (u |E| each, inward at worst)
// leave over four times that. Without a shift, r = 0.
inline LogBracket around(double estimate) {
  const double halfWidth = BRACKET_ERROR * (1.0 + std::fabs(estimate));
  return {estimate - halfWidth, estimate + halfWidth};
}

// ln(wlsyn) itself, for the wavelengths the bracket does not cover.
LogBracket exactly(double wlsyn);
// gridPosition of portableLog(WLSYN) of a line, for a bracket that holds an
// index's boundary.
bool gridPositionOfLog(int32_t iwl, int32_t ifvac, double ratiolg, int32_t igridbeg, int32_t* igrid);

// E = x + log1p(r), the series to r^4, for |r| <= 2^-10.
inline double shiftedEstimate(double x, double r) { return x + r * (1.0 + r * (-0.5 + r * (1.0 / 3 + r * -0.25))); }

}  // namespace gridbracket

// The bracket of ln(WLVAC (1 + r)) for WLVAC = portableExp(x), x the double
// it was made from, and r the relative air shift (0 in vacuum) as
// compactWavelengthsOf takes it; NaN ends, which no grid position fits in,
// when |r| > 2^-10.
inline LogBracket logBracketOfShifted(double x, double r) {
  using namespace gridbracket;
  if (r == 0.0) return around(x);
  if (!(std::fabs(r) <= LARGEST_SHIFT)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return around(shiftedEstimate(x, r));
}

// The bracket of ln(wlsyn), for wlsyn = wlvac (IFVAC 1) or WLAIR made from
// wlvac, where wlvac = portableExp(x) and x is the double it was made from.
// Wavelengths outside the normal range, or shifted by more than 2^-10 of
// themselves, get their logarithm itself.
inline LogBracket logBracketOf(double x, double wlvac, double wlsyn) {
  using namespace gridbracket;
  if (!(wlvac >= SMALLEST_BRACKETED && wlvac <= std::numeric_limits<double>::max())) return exactly(wlsyn);
  if (wlsyn == wlvac) return around(x);
  // Within 2^-10 the difference is exact (Sterbenz); beyond a factor of 2 it
  // is at least wlvac / 2, and r at least 1/2, however it is rounded.
  const double r = (wlsyn - wlvac) / wlvac;
  if (!(std::fabs(r) <= LARGEST_SHIFT)) return exactly(wlsyn);
  return around(shiftedEstimate(x, r));
}

// The bracket of WLVAC = portableExp(x) from the anchor's wlvac =
// portableExp(xa): true and *bracket set when x lies within 2^-10 of xa and
// the anchor far inside the normal range. With d = x - xa (rounded, u |d|)
// and u = 2^-53, the estimate wlvac * (1 + d + d^2/2 + d^3/6 + d^4/24)
// (Horner: 2 u; the remainder |d|^5 / 120 * e^|d| <= 0.07 u; the product u)
// is within 4.1 u of exp(x) beyond the anchor's own rounding u, WLVAC within
// u more: 6.2 u in all, against the half-width of 32 u (less one rounding of
// each end, u).
inline bool wavelengthNear(double xa, double wlvacAnchor, double x, WavelengthBracket* bracket) {
  using namespace gridbracket;
  const double d = x - xa;
  if (!(std::fabs(d) <= LARGEST_STEP && wlvacAnchor >= SMALLEST_ANCHOR && wlvacAnchor <= LARGEST_ANCHOR)) {
    return false;
  }
  const double estimate = wlvacAnchor * (1.0 + d * (1.0 + d * (0.5 + d * (1.0 / 6 + d * (1.0 / 24)))));
  *bracket = {estimate * (1.0 - WAVELENGTH_ERROR), estimate * (1.0 + WAVELENGTH_ERROR)};
  return true;
}

// The grid position of a line of code iwl whose ln(WLSYN) lies in
// `bracket`: what gridPosition gives for portableLog(WLSYN), and false
// exactly when it does. Its steps are gridPosition's, the truncation taken
// through int64 where both ends fit.
inline bool gridPositionIn(const LogBracket& bracket, int32_t iwl, int32_t ifvac, double ratiolg, int32_t igridbeg,
                           int32_t* igrid) {
  using namespace gridbracket;
  const double low = bracket.low / ratiolg + 0.5;
  const double high = bracket.high / ratiolg + 0.5;
  if (low > -TRUNCATED_EXACTLY && high < TRUNCATED_EXACTLY) {
    const int64_t index = static_cast<int64_t>(low);
    if (index == static_cast<int64_t>(high)) {
      return truncateToInt32(static_cast<double>(index) - static_cast<double>(igridbeg) + 1.0, igrid);
    }
  }
  return gridPositionOfLog(iwl, ifvac, ratiolg, igridbeg, igrid);
}

}  // namespace tio
