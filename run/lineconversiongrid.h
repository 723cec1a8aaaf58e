#pragma once
// A line's grid position without its logarithm, in nearly every case.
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

// The error of the estimate E = x + log1p(r), with u = 2^-53, at most:
//   ln(WLVAC) against x: the exponential's rounding             u (1 + 2^-52)
//   r rounded (WLAIR - WLVAC is exact, Sterbenz), so log1p(r)    1.002 u |r|
//   the series after r^4: |r|^5 / 5 / (1 - |r|) <= 2^-50 / 5     1.61 u
//   its evaluation (Horner, 1/3 rounded)                         3 u |r|
//   E = x + series rounded, and ln(WLSYN) rounded                2 u |E| + u^2
// in all below u (2.64 + 2 |E|); the half-width used, 16 u (1 + |E|),
// rounded, and the two roundings of E -+ it (u |E| each, inward at worst)
// leave over five times that. Without a shift, r = 0.
inline LogBracket around(double estimate) {
  const double halfWidth = BRACKET_ERROR * (1.0 + std::fabs(estimate));
  return {estimate - halfWidth, estimate + halfWidth};
}

// ln(wlsyn) itself, for the wavelengths the bracket does not cover.
LogBracket exactly(double wlsyn);
// gridPosition of portableLog(wlsyn), for a bracket that holds an index's boundary.
bool gridPositionOfLog(double wlsyn, double ratiolg, int32_t igridbeg, int32_t* igrid);

}  // namespace gridbracket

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
  return around(x + r * (1.0 + r * (-0.5 + r * (1.0 / 3 + r * -0.25))));
}

// The grid position of a line whose ln(WLSYN) lies in `bracket`: what
// gridPosition gives for portableLog(wlsyn), and false exactly when it
// does. Its steps are gridPosition's, the truncation taken through int64
// where both ends fit.
inline bool gridPositionIn(const LogBracket& bracket, double wlsyn, double ratiolg, int32_t igridbeg,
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
  return gridPositionOfLog(wlsyn, ratiolg, igridbeg, igrid);
}

}  // namespace tio
