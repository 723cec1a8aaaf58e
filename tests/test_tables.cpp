// TABLOG and AIRSHIFT as the program holds them, checked against worked values.
// TABLOG is the correctly rounded table (test_portablemath checks every
// entry); AIRSHIFT and VACAIR use only IEEE additions, multiplications and
// divisions. Every value is compared exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tables/tables.h"

using namespace tio;

namespace {

class Tables : public ::testing::Test {};

float madeTablog[TABLOG_SIZE];
float madeAirshift[AIRSHIFT_SIZE];

}  // namespace

// The tables are made when the program is built and written out as text:
// what the program holds is bit for bit what their formulas make.
TEST_F(Tables, TheProgramHoldsExactlyWhatTheFormulasMake) {
  buildTABLOG(madeTablog);
  TABVACAIR(madeAirshift);
  EXPECT_EQ(std::memcmp(madeTablog, TABLOG_VALUES, sizeof madeTablog), 0);
  EXPECT_EQ(std::memcmp(madeAirshift, AIRSHIFT_VALUES, sizeof madeAirshift), 0);
}

TEST_F(Tables, TablogWorkedValuesExact) {
  struct Case {
    int code;
    float correctlyRounded;  // 10 ** (float(code - 16384) * 0.001f), rounded once
  };
  const Case cases[] = {
      {1, 0x1.7dd89cp-55f},     // 4.13998404e-17
      {9384, 0x1.ad7f0ap-24f},  // 9.99998875e-8: 10 ** -7.0000005, not 1e-7
      {16385, 0x1.009714p+0f},  // 1.00230527
      {32768, 0x1.580caep+54f}, // 2.42103334e16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TABLOG(c.code), c.correctlyRounded) << "code " << c.code;
  }
}

TEST_F(Tables, TablogUnityCodeIsExactlyOne) { EXPECT_EQ(TABLOG(16384), 1.0f); }

TEST_F(Tables, TablogExponentIsFormedInSinglePrecision) {
  // float(-7000) * 0.001f rounds to -7.0000005f; a double exponent gives -7.
  EXPECT_EQ(powerCodeExponent(9384), -0x1.c00002p+2f);
  EXPECT_NE(powerCodeExponent(9384), -7.0f);
  EXPECT_EQ(powerCodeExponent(16384), 0.0f);
  EXPECT_EQ(powerCodeExponent(1), -0x1.0620c6p+4f);  // -16.3830013
}

TEST_F(Tables, AirshiftWorkedEntriesExact) {
  struct Case {
    int index;
    float shift;  // (VACAIR(W) - W) rounded to single, W = float(index) * 0.1f
  };
  const Case cases[] = {
      {2000, -0x1.096592p-4f},   // -0.0647941 nm at 200 nm
      {5000, -0x1.1d933ap-3f},   // -0.1394410 nm at 500 nm
      {60000, -0x1.a2af3ap+0f},  // -1.6354862 nm at 6000 nm
  };
  for (const Case& c : cases) EXPECT_EQ(AIRSHIFT(c.index), c.shift) << "entry " << c.index;
}

TEST_F(Tables, AirshiftIsZeroBelow200nm) {
  for (int index = 1; index < AIRSHIFT_FIRST_SHIFTED; ++index) ASSERT_EQ(AIRSHIFT(index), 0.0f) << index;
  EXPECT_LT(AIRSHIFT(AIRSHIFT_FIRST_SHIFTED), 0.0f);
}

TEST_F(Tables, VacairOf500nmExact) {
  EXPECT_EQ(VACAIR(500.0), 0x1.f3dc4d98c9cefp+8);  // 499.860559033651
}

TEST_F(Tables, AirShiftOfAWavelengthTakesTheNearestGridEntry) {
  struct Case {
    double wl;       // vacuum, nm
    float expected;  // exact
  };
  const Case cases[] = {
      {199.94, 0.0f},                 // entry 1999: no shift below 200 nm
      {199.96, AIRSHIFT(2000)},       // entry 2000, about -0.0648 nm
      {500.04, AIRSHIFT(5000)},       // rounds down to 500.0
      {500.06, AIRSHIFT(5001)},       // rounds up to 500.1
      {6000.04, AIRSHIFT(60000)},     // last entry of the table
  };
  for (const Case& c : cases) EXPECT_EQ(airShiftOf(c.wl), c.expected) << c.wl << " nm";
}

TEST_F(Tables, AirShiftAboveTheTableIsComputedAtTheLineItself) {
  struct Case {
    double wl;       // vacuum, nm; index trunc(wl * 10 + 0.5) above 60000
    float expected;  // (VACAIR(wl) - wl) rounded to single, exact
  };
  const Case cases[] = {
      {6000.05, -0x1.a2b01ep+0f},  // first wavelength past the table, -1.6354998
      {6000.1, -0x1.a2b104p+0f},   // -1.6355135
      {10000.0, -0x1.5cde72p+1f},  // -2.7255385
  };
  for (const Case& c : cases) {
    EXPECT_EQ(airShiftOf(c.wl), c.expected) << c.wl << " nm";
    EXPECT_EQ(airShiftOf(c.wl), static_cast<float>(VACAIR(c.wl) - c.wl)) << c.wl << " nm";
  }
}

TEST_F(Tables, AirShiftBelowTheTableIsZero) {
  for (const double wl : {0.049, 0.01, 0.0, -5.0, -HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(airShiftOf(wl), 0.0f) << wl << " nm";
  }
}

TEST_F(Tables, AirShiftOverAnIntervalIsSettledOnlyWhenOneEntryCoversIt) {
  // The first wavelength that takes entry 5001 rather than 5000 (near
  // 500.05 nm), found by bisection.
  ASSERT_NE(AIRSHIFT(5000), AIRSHIFT(5001));
  double below = 500.04;
  double boundary = 500.06;
  while (std::nextafter(below, boundary) != boundary) {
    const double middle = below + (boundary - below) / 2;
    (airShiftOf(middle) == AIRSHIFT(5001) ? boundary : below) = middle;
  }
  struct Case {
    double low, high;
    bool settled;
    float expected;
  };
  const Case cases[] = {
      {500.01, 500.04, true, AIRSHIFT(5000)},
      {500.06, 500.09, true, AIRSHIFT(5001)},
      {below, boundary, false, 0.0f},  // holds the boundary
      {boundary, boundary, true, AIRSHIFT(5001)},
      {below, below, true, AIRSHIFT(5000)},
      {0.01, 0.04, true, 0.0f},            // below the table: no shift
      {0.01, 0.06, false, 0.0f},           // from below the table into entry 1
      {6000.01, 6000.04, true, AIRSHIFT(60000)},
      {6000.01, 6000.06, false, 0.0f},     // into the formula above the table
      {6001.0, 6002.0, false, 0.0f},
  };
  for (const Case& c : cases) {
    float shift = -99.0f;
    ASSERT_EQ(airShiftOver(c.low, c.high, &shift), c.settled) << c.low << " .. " << c.high;
    if (c.settled) {
      EXPECT_EQ(shift, c.expected) << c.low << " .. " << c.high;
      EXPECT_EQ(shift, airShiftOf(c.low));
      EXPECT_EQ(shift, airShiftOf(c.high));
    }
  }
}
