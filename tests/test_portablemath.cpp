// The portable exponential, logarithm and power of ten: known correctly
// rounded values (from 60-digit decimal arithmetic and from MPFR) for the
// fast and the exact path, within one unit in the last place of the
// platform's functions everywhere, TABLOG exactly; and, when MPFR is found,
// random arguments over the whole range of each function and its special
// arguments, bit for bit against MPFR.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tables/portablemath.h"
#include "tables/tables.h"
#ifdef TIOCONV_HAVE_MPFR
#include "tests/mpfrreference.h"
#include "tools/random.h"
#endif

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
      // Wavelength codes 4901800 and 22161309, which the double-double
      // evaluation alone rounded the wrong way.
      {0x1.39b71235cd6aap+1, 0x1.732927b879c78p+3},
      {0x1.6294b2f0956a1p+3, 0x1.fb0e568efb16ap+15},
  };
  for (const Reference& c : cases) {
    EXPECT_EQ(tio::portableExp(c.x), c.expected) << std::hexfloat << c.x;
    EXPECT_EQ(tio::portableExpExactPath(c.x), c.expected) << std::hexfloat << c.x;
  }
  EXPECT_FALSE(tio::portableExpEstimate(0x1.39b71235cd6aap+1).settled);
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
      // Air wavelengths of codes 15581404 and 19423255, which the
      // double-double evaluation alone rounded the wrong way.
      {0x1.2e2b33f93818bp+11, 0x1.f2965c099b25ep+2},
      {0x1.01dfa1fdc4106p+14, 0x1.36c3664d32c2bp+3},
      // Close to 1, where the bound is widest: the double-double estimate
      // alone rounds these the wrong way, so only the exact path gets them.
      {0x1.01b1d12af0641p+0, 0x1.b0633586895afp-8},
      {0x1.fe0c4ff062c24p-1, -0x1.f4a484ad20423p-9},
  };
  for (const Reference& c : cases) {
    EXPECT_EQ(tio::portableLog(c.x), c.expected) << std::hexfloat << c.x;
    EXPECT_EQ(tio::portableLogExactPath(c.x), c.expected) << std::hexfloat << c.x;
  }
  EXPECT_FALSE(tio::portableLogEstimate(0x1.01b1d12af0641p+0).settled);
  EXPECT_FALSE(tio::portableLogEstimate(0x1.fe0c4ff062c24p-1).settled);
  EXPECT_EQ(tio::portableLog(1.0), 0.0);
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
  EXPECT_EQ(tio::portableLog(-0.0), -inf);
  EXPECT_TRUE(std::isnan(tio::portableLog(-inf)));
  EXPECT_EQ(tio::portableExp(-0.0), 1.0);
}

// Both widths of portableExpEach against portableExp, bit for bit: the
// cases above (fast and exact path), the ends of the range and beyond,
// subnormal results, NaN, and arguments spread over the whole range, in
// groups whose lanes mix settled and unsettled arguments, with a count
// that leaves a tail short of a group.
TEST(PortableMath, ExpOfEachIsPortableExpBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> xs = {0x1.39b71235cd6aap+1, 0x1.6294b2f0956a1p+3, 0x1.d075282768b1ap+2, 0.0, -0.0,
                            0x1.62e42fefa39efp+9, 0x1.62e42fefa39f0p+9, -0x1.74910d52d3052p+9,
                            -0x1.74910d52d3051p+9, -0x1.6232bdd7abcd2p+9, -0x1.6p+9, 0x1.6p+9, 710.0, -746.0,
                            inf, -inf, std::numeric_limits<double>::quiet_NaN(), 0x1p-60, 6.2};
  uint64_t state = 12345;
  for (int i = 0; i < 20001; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    xs.push_back(-760.0 + 1480.0 * static_cast<double>(state >> 11) * 0x1p-53);
  }
  std::vector<double> expected(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) expected[i] = tio::portableExp(xs[i]);
  const int count = static_cast<int>(xs.size());
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::vector<double> base(xs.size());
  tio::portableExpEach(xs.data(), base.data(), count);
  for (size_t i = 0; i < xs.size(); ++i) ASSERT_TRUE(same(base[i], expected[i])) << std::hexfloat << xs[i];
  if (!tio::wideExpLanes()) GTEST_SKIP() << "no AVX2: the wide lanes are not checked";
  std::vector<double> wide(xs.size());
  tio::portableExpEachWide(xs.data(), wide.data(), count);
  for (size_t i = 0; i < xs.size(); ++i) ASSERT_TRUE(same(wide[i], expected[i])) << std::hexfloat << xs[i];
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
  uint64_t fold = 0;
  for (int code = 1; code <= tio::TABLOG_SIZE; ++code) {
    const float value = tio::TABLOG(code);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    fold = fold * 1000003u + bits;
  }
  EXPECT_EQ(fold, CORRECTLY_ROUNDED_FOLD);
}

#ifdef TIOCONV_HAVE_MPFR

uint64_t bitsOf(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}

double fromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}

// Equal as bit patterns, NaN to NaN.
bool sameResult(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

// A double with random bits: every exponent and sign equally likely.
double randomBits(tiogen::Random& random) { return fromBits(random.next()); }

double uniformIn(tiogen::Random& random, double low, double high) { return low + (high - low) * random.uniform(); }

// Arguments of e ** x: all of the finite range and beyond it, results that
// are subnormal, tiny arguments, and doubles with random bits.
std::vector<double> expArguments() {
  tiogen::Random random(1401);
  std::vector<double> xs;
  for (int i = 0; i < 100000; ++i) xs.push_back(uniformIn(random, -750.0, 715.0));
  for (int i = 0; i < 20000; ++i) xs.push_back(uniformIn(random, -745.2, -708.3));
  for (int i = 0; i < 20000; ++i) xs.push_back(std::ldexp(uniformIn(random, -1.0, 1.0), -static_cast<int>(random.below(60))));
  for (int i = 0; i < 20000; ++i) xs.push_back(randomBits(random));
  return xs;
}

// Arguments of ln x: doubles with random bits (every binade, subnormals,
// negatives, infinities and NaNs) and numbers close to 1.
std::vector<double> logArguments() {
  tiogen::Random random(1402);
  std::vector<double> xs;
  for (int i = 0; i < 100000; ++i) xs.push_back(randomBits(random));
  for (int i = 0; i < 40000; ++i) {
    xs.push_back(1.0 + std::ldexp(uniformIn(random, -1.0, 1.0), -static_cast<int>(random.below(53))));
  }
  return xs;
}

double bitNeighbour(double x, int steps) { return fromBits(bitsOf(x) + static_cast<uint64_t>(steps)); }

// Special arguments and the boundaries of each function's range, each with
// neighbours a few units in the last place away.
std::vector<double> specialArguments() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                            0x1p-1074, 0x1p-1022, 0x0.fffffffffffffp-1022, 0x1.fffffffffffffp+1023};
  for (double edge : {0x1.62e42fefa39efp+9, -0x1.74910d52d3052p+9, -0x1.6232bdd7abcd2p+9, 1.0, 2.0, 0.5, 0x1p-53}) {
    for (int steps = -3; steps <= 3; ++steps) {
      xs.push_back(bitNeighbour(edge, steps));
      xs.push_back(-bitNeighbour(edge, steps));
    }
  }
  return xs;
}

TEST(PortableMathMpfr, ExpIsCorrectlyRoundedOnRandomAndSpecialArguments) {
  std::vector<double> xs = expArguments();
  const std::vector<double> special = specialArguments();
  xs.insert(xs.end(), special.begin(), special.end());
  for (double x : xs) ASSERT_TRUE(sameResult(tio::portableExp(x), mpfrreference::exp(x))) << std::hexfloat << x;
}

TEST(PortableMathMpfr, LogIsCorrectlyRoundedOnRandomAndSpecialArguments) {
  std::vector<double> xs = logArguments();
  const std::vector<double> special = specialArguments();
  xs.insert(xs.end(), special.begin(), special.end());
  for (double x : xs) ASSERT_TRUE(sameResult(tio::portableLog(x), mpfrreference::log(x))) << std::hexfloat << x;
}

// The fast path's error never exceeds its bound (the bound is what makes a
// settled result correctly rounded), and the exact path alone, started at
// each of its four precisions in turn, is correctly rounded on arguments
// that the fast path mostly settles itself.
TEST(PortableMathMpfr, FastPathWithinItsBoundExactPathCorrectlyRounded) {
  constexpr int PRECISIONS = 4;
  int exact = 0;
  for (double x : expArguments()) {
    if (!(x > -708.3 && x < 709.7)) continue;  // normal results
    const tio::PortableEstimate e = tio::portableExpEstimate(x);
    ASSERT_LE(mpfrreference::expRelativeError(x, e.hi, e.lo) * e.hi, e.bound) << std::hexfloat << x;
    if (++exact % 16 == 0) {
      const int step = (exact / 16) % PRECISIONS;
      ASSERT_EQ(tio::portableExpExactPath(x, step), mpfrreference::exp(x)) << std::hexfloat << x << " from " << step;
    }
  }
  for (double x : logArguments()) {
    if (!(x > 0.0 && x < std::numeric_limits<double>::infinity()) || x == 1.0) continue;
    const tio::PortableEstimate l = tio::portableLogEstimate(x);
    ASSERT_LE(mpfrreference::logRelativeError(x, l.hi, l.lo) * std::fabs(l.hi), l.bound) << std::hexfloat << x;
    if (++exact % 16 == 0) {
      const int step = (exact / 16) % PRECISIONS;
      ASSERT_EQ(tio::portableLogExactPath(x, step), mpfrreference::log(x)) << std::hexfloat << x << " from " << step;
    }
  }
}

#endif  // TIOCONV_HAVE_MPFR

}  // namespace
