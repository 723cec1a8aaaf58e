// The portable exponential, logarithm and power of ten: correctly rounded
// against references computed with 60-digit decimal arithmetic, and within
// one unit in the last place of the platform's functions everywhere.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tables/portablemath.h"
#include "tables/tables.h"

namespace {

struct Reference {
  double x;
  double expected;  // correctly rounded
};

// Units in the last place between two doubles of the same sign.
int64_t ulpsApart(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  return ia > ib ? ia - ib : ib - ia;
}

TEST(PortableMath, ExpIsCorrectlyRoundedExactly) {
  // The first three are wavelength arguments (code * step) where the
  // platform's fused multiply-add variant returns the neighbouring double.
  const Reference cases[] = {
      {0x1.d075282768b1ap+2, 0x1.628d6e316a295p+10},
      {0x1.b22ac6828136bp+2, 0x1.b9bc8d67b98a2p+9},
      {0x1.189e33cc74973p+3, 0x1.921be489eb3cdp+12},
      {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},   // just below overflow
      {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022},  // smallest normals
      {-0x1.74910d52d3051p+9, 0x0.0000000000001p-1022},  // the smallest subnormal
      {0x1p-60, 1.0},
      {-0x1.6p+5, 0x1.6f741de1748ecp-64},
      {0.0, 1.0},
  };
  for (const Reference& c : cases) EXPECT_EQ(tio::portableExp(c.x), c.expected) << std::hexfloat << c.x;
}

TEST(PortableMath, LogIsCorrectlyRoundedExactly) {
  const Reference cases[] = {
      {0x1.ffe450b5b2777p-1, -0x1.bb009f0ddd4fdp-13},  // just below 1
      {0x1.ffe62ebfbb3d4p-1, -0x1.9d1e6ecc2d74fp-13},
      {0x1.0000000000001p+0, 0x1.fffffffffffffp-53},   // just above 1
      {499.0, 0x1.8d9b56990bb69p+2},
      {6096.0, 0x1.16e47594445fep+3},
      {0x1p-1074, -0x1.74385446d71c3p+9},              // subnormal
      {0x1.fffffffffffffp+1023, 0x1.62e42fefa39efp+9},  // largest double
      {1.0, 0.0},
  };
  for (const Reference& c : cases) EXPECT_EQ(tio::portableLog(c.x), c.expected) << std::hexfloat << c.x;
}

TEST(PortableMath, SpecialArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tio::portableExp(710.0), inf);
  EXPECT_EQ(tio::portableExp(inf), inf);
  EXPECT_EQ(tio::portableExp(-746.0), 0.0);
  EXPECT_EQ(tio::portableExp(-inf), 0.0);
  EXPECT_TRUE(std::isnan(tio::portableExp(nan)));
  EXPECT_EQ(tio::portableLog(0.0), -inf);
  EXPECT_EQ(tio::portableLog(inf), inf);
  EXPECT_TRUE(std::isnan(tio::portableLog(-1.0)));
  EXPECT_TRUE(std::isnan(tio::portableLog(nan)));
}

TEST(PortableMath, WithinOneUlpOfThePlatformAcrossTheWavelengthCodes) {
  // About 2800 codes spread over the int32 range that gives finite, normal
  // wavelengths, and the logarithm of each wavelength.
  const double step = 4.999998750699306e-7;
  for (int64_t code = -1400000000; code <= 1400000000; code += 997 * 1013) {
    const double x = static_cast<double>(code) * step;
    const double wl = tio::portableExp(x);
    ASSERT_LE(ulpsApart(wl, std::exp(x)), 1) << code;
    ASSERT_LE(ulpsApart(tio::portableLog(wl), std::log(wl)), 1) << code;
  }
}

TEST(PortableMath, TablogIsTheCorrectlyRoundedTable) {
  // Fold of the bit patterns of the 32768 correctly rounded single-precision
  // values of 10 ** (float(I - 16384) * 0.001f), computed with 50-digit
  // decimal arithmetic: h = h * 1000003 + bits, modulo 2^64.
  constexpr uint64_t CORRECTLY_ROUNDED_FOLD = 0x74de63cceed28fa3;
  tio::buildTABLOG();
  uint64_t fold = 0;
  for (int code = 1; code <= tio::TABLOG_SIZE; ++code) {
    const float value = tio::TABLOG(code);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    fold = fold * 1000003u + bits;
  }
  EXPECT_EQ(fold, CORRECTLY_ROUNDED_FOLD);
}

}  // namespace
