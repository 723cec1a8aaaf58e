// A line's grid position from a bracket of its logarithm: the bracket holds
// portableLog's value over the whole range of wavelength codes, in vacuum
// and in air, and the position it gives is gridPosition's of that value,
// on grids where the logarithm sits right on an index's boundary too.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "records/linelist.h"
#include "records/synthesisgrid.h"
#include "run/lineconversion.h"
#include "run/lineconversiongrid.h"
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
void expectSamePosition(const tio::LogBracket& bracket, double wlsyn, double ratiolg, int32_t igridbeg) {
  int32_t exact = -7;
  int32_t fast = -7;
  const bool exactFits = tio::gridPosition(tio::portableLog(wlsyn), ratiolg, igridbeg, &exact);
  const bool fastFits = tio::gridPositionIn(bracket, wlsyn, ratiolg, igridbeg, &fast);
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
          const int32_t igridbeg = static_cast<int32_t>(std::floor(ln * steps)) - 100;
          expectSamePosition(w.lnsyn, wlsyn, ratiolg, igridbeg);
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
  for (const Case& c : cases) expectSamePosition(w.lnsyn, w.wlvac, c.ratiolg, c.igridbeg);
}

}  // namespace
