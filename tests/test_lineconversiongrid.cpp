// A line's grid position from a bracket of its logarithm: the bracket holds
// portableLog's value over the whole range of wavelength codes, in vacuum
// and in air, and the position it gives is gridPosition's of that value,
// on grids where the logarithm sits right on an index's boundary too; and
// a compact record's wavelengths taken from an anchor are the exponential's.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/lineconversion.h"
#include "kernel/lineconversiongrid.h"
#include "records/linelist.h"
#include "records/synthesisgrid.h"
#include "tables/portablemath.h"

namespace {

// Codes of 10 nm and of 100 um.
constexpr int32_t CODE_10NM = 4605172;
constexpr int32_t CODE_100UM = 23025850;

double wlsynOf(const tio::Wavelengths& w, int32_t ifvac) { return ifvac == 1 ? w.wlvac : w.wlair; }

TEST(LineConversionGrid, TheBracketHoldsTheLogarithmOfEveryWavelengthCodeAndIsNarrow) {
  for (const int32_t ifvac : {0, 1}) {
    for (int32_t code = CODE_10NM; code <= CODE_100UM; code += 37) {
      const tio::Wavelengths w = tio::wavelengthsOf(code, ifvac);
      const double ln = tio::portableLog(wlsynOf(w, ifvac));
      ASSERT_LE(w.lnsyn.low, ln) << "code " << code << " IFVAC " << ifvac;
      ASSERT_GE(w.lnsyn.high, ln) << "code " << code << " IFVAC " << ifvac;
      // Narrow enough that the logarithm is left out but at a boundary.
      ASSERT_LT(w.lnsyn.high - w.lnsyn.low, 0x1p-40) << "code " << code;
    }
  }
}

TEST(LineConversionGrid, ACompactRecordsWavelengthsFromTheAnchorAreTheExponentialsOwn) {
  // Walks over the codes as a sorted list meets them: the whole range, and
  // every code where the air shift starts (200 nm), in the visible, and
  // where the table ends (6000 nm); a stride past the series' reach always
  // computes the exponential.
  constexpr int32_t CODE_200NM = 10596635;
  constexpr int32_t CODE_400NM = 11982930;
  constexpr int32_t CODE_6000NM = 17399040;
  // Above 6000 nm the shift is computed at each wavelength, so there in
  // air every code computes its exponential; so does each code 2^-10 past
  // the last one that did (2048 codes).
  struct Walk {
    int32_t first, last, stride;
    double anchoredShare;  // of the codes that take their wavelengths from the anchor, at least
  } walks[] = {
      {CODE_10NM, CODE_6000NM, 37, 0.97},  // one code in 53 past the series' reach
      {CODE_6000NM, CODE_100UM, 37, 0.0},
      {CODE_200NM - 40000, CODE_200NM + 40000, 1, 0.99},
      {CODE_400NM, CODE_400NM + 100000, 1, 0.99},
      {CODE_6000NM - 40000, CODE_6000NM, 1, 0.99},
      {CODE_10NM, CODE_100UM, 3000, 0.0},
  };
  for (const int32_t ifvac : {0, 1}) {
    for (const Walk& walk : walks) {
      tio::WavelengthAnchor anchor;
      int64_t anchored = 0;
      int64_t codes = 0;
      for (int32_t code = walk.first; code <= walk.last; code += walk.stride, ++codes) {
        const tio::Wavelengths exact = tio::wavelengthsOf(code, ifvac);
        tio::WavelengthBracket vacuum{};
        if (anchor.known && tio::wavelengthNear(anchor.exponent, anchor.wlvac, code * tio::WLCODESTEP, &vacuum)) {
          ASSERT_LE(vacuum.low, exact.wlvac) << "code " << code;
          ASSERT_GE(vacuum.high, exact.wlvac) << "code " << code;
        }
        const tio::Wavelengths compact = tio::compactWavelengthsOf(code, ifvac, anchor);
        if (std::isnan(compact.wlvac)) ++anchored;
        ASSERT_EQ(std::bit_cast<uint32_t>(compact.freq), std::bit_cast<uint32_t>(exact.freq))
            << "code " << code << " IFVAC " << ifvac;
        const double ln = tio::portableLog(wlsynOf(exact, ifvac));
        ASSERT_LE(compact.lnsyn.low, ln) << "code " << code << " IFVAC " << ifvac;
        ASSERT_GE(compact.lnsyn.high, ln) << "code " << code << " IFVAC " << ifvac;
      }
      const bool shifted = ifvac != 1 && walk.first >= CODE_6000NM;
      if (walk.stride > 2048 || shifted) {
        EXPECT_EQ(anchored, 0) << walk.first << " stride " << walk.stride << " IFVAC " << ifvac;
      } else {
        EXPECT_GE(static_cast<double>(anchored), walk.anchoredShare * static_cast<double>(codes))
            << walk.first << " stride " << walk.stride << " IFVAC " << ifvac;
      }
    }
  }
}

TEST(LineConversionGrid, WavelengthsOutsideTheBracketsReachGetTheirLogarithm) {
  const double subnormal = std::numeric_limits<double>::denorm_min() * 3;
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double x, wlvac, wlsyn;
  } cases[] = {
      {-744.0, subnormal, subnormal},  // exp's result not normal
      {710.0, infinity, infinity},     // overflowed
      {std::log(500.0), 500.0, 1500.0},  // shifted by far more than 2^-10
      {std::log(500.0), 500.0, 498.0},   // by more than 2^-10
  };
  for (const Case& c : cases) {
    const tio::LogBracket b = tio::logBracketOf(c.x, c.wlvac, c.wlsyn);
    EXPECT_EQ(b.low, b.high) << c.wlsyn;
    EXPECT_EQ(std::bit_cast<uint64_t>(b.low), std::bit_cast<uint64_t>(tio::portableLog(c.wlsyn))) << c.wlsyn;
  }
}

// gridPositionIn and gridPosition of the logarithm, side by side.
void expectSamePosition(const tio::LogBracket& bracket, int32_t code, int32_t ifvac, double ratiolg,
                        int32_t igridbeg) {
  int32_t exact = -7;
  int32_t fast = -7;
  const double wlsyn = tio::placedWavelength(code, ifvac);
  const bool exactFits = tio::gridPosition(tio::portableLog(wlsyn), ratiolg, igridbeg, &exact);
  const bool fastFits = tio::gridPositionIn(bracket, code, ifvac, ratiolg, igridbeg, &fast);
  ASSERT_EQ(fastFits, exactFits) << wlsyn << " " << ratiolg << " " << igridbeg;
  if (exactFits) {
    ASSERT_EQ(fast, exact) << wlsyn << " " << ratiolg << " " << igridbeg;
  }
}

TEST(LineConversionGrid, APositionOnAnIndexBoundaryIsTheLogarithmsOwn) {
  // Grids whose step puts ln(WLSYN) / RATIOLG + 0.5 on an integer, give or
  // take a few units in the last place of RATIOLG: the bracket holds the
  // boundary, and either side of it must come out as the logarithm says.
  int below = 0;
  int above = 0;
  for (const int32_t ifvac : {0, 1}) {
    for (int32_t code = CODE_10NM; code <= CODE_100UM; code += 104729) {
      const tio::Wavelengths w = tio::wavelengthsOf(code, ifvac);
      const double wlsyn = wlsynOf(w, ifvac);
      const double ln = tio::portableLog(wlsyn);
      for (const double steps : {1e3, 1e6, 1e9}) {
        const double onBoundary = ln / (std::floor(ln * steps) - 0.5);
        double ratiolg = onBoundary;
        for (int nudge = 0; nudge < 4; ++nudge) ratiolg = std::nextafter(ratiolg, 0.0);
        for (int nudge = 0; nudge < 9; ++nudge, ratiolg = std::nextafter(ratiolg, 1.0)) {
          const double index = std::trunc(ln / ratiolg + 0.5);
          (index == std::floor(ln * steps) ? above : below) += 1;
          // At the finest steps the index passes int32: IGRIDBEG then stands
          // as far up as it can, and both paths must refuse the position.
          const double below100 = std::floor(ln * steps) - 100;
          const int32_t igridbeg = static_cast<int32_t>(std::min(below100, double{INT32_MAX}));
          expectSamePosition(w.lnsyn, code, ifvac, ratiolg, igridbeg);
        }
      }
    }
  }
  EXPECT_GT(below, 0);  // both sides of a boundary were met
  EXPECT_GT(above, 0);
}

TEST(LineConversionGrid, PositionsOutsideInt32AreRefusedAsTheLogarithmRefusesThem) {
  const tio::Wavelengths w = tio::wavelengthsOf(12425215, 1);  // 499 nm
  struct Case {
    double ratiolg;
    int32_t igridbeg;
  } cases[] = {
      {1e-6, 0},                    // fits
      {1e-6, -2147000000},          // past the largest int32
      {1e-6, 2147483647},           // below the smallest
      {1e-300, 0},                  // an index beyond int64
      {std::numeric_limits<double>::denorm_min(), 0},  // infinite
  };
  for (const Case& c : cases) expectSamePosition(w.lnsyn, 12425215, 1, c.ratiolg, c.igridbeg);
}

}  // namespace
