#include "tables/portablemath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tio {

namespace {

struct ExpEntry {
  double hi;
  double tail;  // relative
};
struct LogEntry {
  double invc;  // at most 11 significant bits
  double logcHi;
  double logcLo;
};

#include "tables/portablemath_tables.inc"

constexpr double EXP_OVERFLOW = 0x1.62e42fefa39efp+9;    // above: +inf
constexpr double EXP_UNDERFLOW = -0x1.74910d52d3052p+9;  // below: 0
constexpr double DEKKER_SPLIT = 134217729.0;             // 2^27 + 1
constexpr double ROUNDING_SHIFT = 0x1.8p52;

struct DoubleDouble {
  double hi;
  double lo;
};

// a + b exactly, as the rounded sum and its error.
DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a * b exactly (Dekker), as the rounded product and its error.
DoubleDouble twoProduct(double a, double b) {
  const double p = a * b;
  const double ca = DEKKER_SPLIT * a;
  const double ahi = ca - (ca - a);
  const double alo = a - ahi;
  const double cb = DEKKER_SPLIT * b;
  const double bhi = cb - (cb - b);
  const double blo = b - bhi;
  return {p, ((ahi * bhi - p) + ahi * blo + alo * bhi) + alo * blo};
}

uint64_t bitsOf(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

double fromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// 2^e for a normal exponent.
double powerOfTwo(int e) { return fromBits(static_cast<uint64_t>(e + 1023) << 52); }

}  // namespace

double portableExp(double x) { return portableExpSum(x, 0.0); }

double portableExpSum(double x, double tail) {
  if (std::isnan(x)) return x;
  if (x > EXP_OVERFLOW) return std::numeric_limits<double>::infinity();
  if (x < EXP_UNDERFLOW) return 0.0;

  // x = k * ln2/128 + r, |r| <= ln2/256; |k| < 2^18 so k * HI is exact.
  // Adding and removing 1.5 * 2^52 rounds to the nearest integer.
  const double kd = (x * INV_LN2_BY_128 + ROUNDING_SHIFT) - ROUNDING_SHIFT;
  const int k = static_cast<int>(kd);
  const double rHi = x - kd * LN2_BY_128_HI;  // exact
  const DoubleDouble r = twoSum(rHi, tail - kd * LN2_BY_128_LO);

  // exp(r) - 1 = r + q
  const double r1 = r.hi;
  const double q =
      r1 * r1 *
      (0.5 + r1 * (1.0 / 6 + r1 * (1.0 / 24 + r1 * (1.0 / 120 + r1 * (1.0 / 720 + r1 * (1.0 / 5040))))));

  // 2^(j/128) * (1 + tail) * (1 + r + small)
  const ExpEntry& t = EXP_TABLE[k & 127];
  const double small = r.lo + q + t.tail + t.tail * r1;
  const DoubleDouble p = twoProduct(t.hi, r1);
  const DoubleDouble s = twoSum(t.hi, p.hi);
  const double mantissa = s.hi + (s.lo + p.lo + t.hi * small);

  const int e = k >> 7;  // floor(k / 128)
  if (e >= -1021 && e <= 1022) return mantissa * powerOfTwo(e);
  return std::ldexp(mantissa, e);  // results near overflow or subnormal
}

double portableLog(double x) {
  if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;

  uint64_t bits = bitsOf(x);
  int e = 0;
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range
    bits = bitsOf(x * 0x1p54);
    e = -54;
  }
  e += static_cast<int>(bits >> 52) - 1023;
  const uint64_t mantissaBits = bits & ((uint64_t{1} << 52) - 1);
  const double m = fromBits(mantissaBits | (uint64_t{1023} << 52));  // in [1, 2)
  const int bin = static_cast<int>(mantissaBits >> 45);
  const LogEntry& c = LOG_TABLE[bin];
  if (bin >= LOG_UPPER_BINS) e += 1;

  // z = m * invc - 1 exactly: 42 + 11 bits fit a double.
  const double mHi = fromBits(bitsOf(m) & ~((uint64_t{1} << 11) - 1));
  const double mLo = m - mHi;
  const DoubleDouble z = twoSum(mHi * c.invc - 1.0, mLo * c.invc);

  // log1p(z) - z = -z^2/2 + z^3 * (1/3 - z/4 + ...), the square exact.
  const double z1 = z.hi;
  const DoubleDouble square = twoProduct(z1, z1);
  const double halfSquare = -0.5 * square.hi;  // exact
  const double rest =
      -0.5 * square.lo +
      square.hi * z1 * (1.0 / 3 + z1 * (-0.25 + z1 * (0.2 + z1 * (-1.0 / 6 + z1 * (1.0 / 7 + z1 * -0.125)))));

  const double ed = static_cast<double>(e);
  const DoubleDouble a = twoSum(ed * LN2_HI, c.logcHi);
  const DoubleDouble b = twoSum(a.hi, z1);
  const DoubleDouble d = twoSum(b.hi, halfSquare);
  return d.hi + (d.lo + b.lo + a.lo + ed * LN2_LO + c.logcLo + z.lo + rest);
}

float portablePowerOfTen(float e) {
  const double x = static_cast<double>(e);
  return static_cast<float>(portableExpSum(x * LN10_HI, x * LN10_LO));
}

}  // namespace tio
