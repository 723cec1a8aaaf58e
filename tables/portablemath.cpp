#include "tables/portablemath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "tables/lanes.h"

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
constexpr double SQRT_HALF = 0x1.6a09e667f3bcdp-1;

// Bounds on the error of the double-double estimates: the proven bounds
// (derived beside expBound and logEstimate) times two or more.
constexpr double EXP_RELATIVE_ERROR = 0x1p-66;  // proven: 1.36 * 2^-68
constexpr double LOG_RELATIVE_ERROR = 0x1p-86;  // proven: 2^-88, times |ln x|
constexpr double LOG_CUBE_ERROR = 0x1p-50;      // proven: 1.94 * 2^-52, times |z|^3

struct DoubleDouble {
  double hi;
  double lo;
};

// The fast path's helpers are inlined into the two entry points and the
// exact path is kept out of them: a call per helper, or the exact path's
// stack frame, would cost more than the rounding test itself.
#define TIO_FAST [[gnu::always_inline]] inline
#define TIO_COLD [[gnu::noinline, gnu::cold]]

// a + b exactly, as the rounded sum and its error.
TIO_FAST DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly for |a| >= |b| (or a = 0), in two operations fewer.
TIO_FAST DoubleDouble fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a * b exactly (Dekker), as the rounded product and its error.
TIO_FAST DoubleDouble twoProduct(double a, double b) {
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

// x = m * 2^e with m in [1, 2) for finite positive x, subnormals included.
struct Decomposed {
  double m;
  int e;
};
TIO_FAST Decomposed decompose(double x) {
  uint64_t bits = bitsOf(x);
  int e = 0;
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range
    bits = bitsOf(x * 0x1p54);
    e = -54;
  }
  e += static_cast<int>(bits >> 52) - 1023;
  return {fromBits((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52)), e};
}

// Whether every number within bound of hi + lo rounds to hi, given
// hi = round(hi + lo) and a bound that exceeds the proven error by more than
// 2^-100 |hi| (the bounds above exceed it by as much as it is itself). The
// numbers that round to hi form an interval, so its two ends decide; the
// rounding of lo +- bound moves an end by at most 2^-106 |hi|, which that
// excess covers.
TIO_FAST bool roundsToHi(double hi, double lo, double bound) {
  return hi + (lo + bound) == hi && hi + (lo - bound) == hi;
}

// ---------------------------------------------------------------------------
// The fast path: double-double estimates with a proven error bound.

// e^(x + tail) = (mantissa.hi + mantissa.lo) * 2^e; x in the finite range,
// |tail| < 2^-20.
struct ExpSum {
  DoubleDouble mantissa;
  int e;
};

TIO_FAST ExpSum expSum(double x, double tail) {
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
  // |s.hi| > 0.99, the sum of the small parts below 2^-17.
  return {fastTwoSum(s.hi, s.lo + p.lo + t.hi * small), k >> 7};  // k >> 7 = floor(k / 128)
}

// The error of expSum(x, 0) relative to the mantissa, term by term, with
// u = 2^-53 the unit roundoff, |r1| <= rho = ln2/256 (1 + 2^-30) < 2^-8.52,
// |q| <= 2^-18.04, |small| <= 2^-18.03, T = t.hi in [1, 2), mantissa >= 0.997 T:
//   argument: kd * LO rounded and LO itself, 2^-17.1 * 2^-43 * 2u     2^-76.9 rel
//   series: truncation after r^7/7! and the rounded coefficients     2^-80.9 T
//   q: five roundings of Horner's scheme, 3.001 u |q|                 2^-69.46 T
//   small: three additions, 3 u |small|                               2^-69.46 T
//   dropped products tail * q and r.lo * (e^r1 - 1)                  2^-69.41 T
//   T * small and the two last additions, 2 u 2^-18.03 T              2^-70.03 T
// in all 5.41 * 2^-70 T <= 1.36 * 2^-68 of the mantissa.
double expBound(const DoubleDouble& mantissa) { return EXP_RELATIVE_ERROR * mantissa.hi; }

struct LogEstimate {
  DoubleDouble value;
  double bound;
};

// ln x for finite positive x, with its error bound. Everything up to the
// final sum is exact (z, the square, e * LN2_HI and the three two-sums), so
// the error is that of the small parts, with u = 2^-53 and z = m * invc - 1,
// |z| <= 2^-7, |z| <= 1.004 |ln x|:
//   the six additions of the low parts and e * LN2_LO    below 2^-88 |ln x|
//   terms from z^3 on evaluated at z.hi and square.hi       1.34 u |z|^3
//   the roundings of cube, series (Estrin's scheme: three
//   on its leading term), their product and rest           2.02 u |z|^3
//   1/3 rounded; the last addition of rest            0.17 u, 0.34 u |z|^3
//   truncation after z^11: |z|^12 / 12                below 2^-66 |z|^3
// in all 2^-88 |ln x| + 3.87 u |z|^3 = 2^-88 |ln x| + 1.94 * 2^-52 |z|^3.
TIO_FAST LogEstimate logEstimate(double x) {
  const Decomposed d = decompose(x);
  const uint64_t mantissaBits = bitsOf(d.m) & ((uint64_t{1} << 52) - 1);
  const int bin = static_cast<int>(mantissaBits >> 45);
  const LogEntry& c = LOG_TABLE[bin];
  const int e = bin >= LOG_UPPER_BINS ? d.e + 1 : d.e;

  // z = m * invc - 1 exactly: 42 + 11 bits fit a double.
  const double mHi = fromBits(bitsOf(d.m) & ~((uint64_t{1} << 11) - 1));
  const double mLo = d.m - mHi;
  const DoubleDouble z = twoSum(mHi * c.invc - 1.0, mLo * c.invc);

  // log1p(z) - z = -z^2/2 + z^3 * (1/3 - z/4 + ...), the square exact.
  const double z1 = z.hi;
  const DoubleDouble square = twoProduct(z1, z1);
  const double halfSquare = -0.5 * square.hi;  // exact
  // series = 1/3 - z/4 + ... + z^8/11 in pairs (Estrin's scheme): a third of
  // the latency of Horner's scheme.
  const double cube = square.hi * z1;
  const double z2 = square.hi;
  const double z4 = z2 * z2;
  const double low = (1.0 / 3 + z1 * -0.25) + z2 * (0.2 + z1 * (-1.0 / 6));
  const double high = (1.0 / 7 + z1 * -0.125) + z2 * (1.0 / 9 + z1 * -0.1) + z4 * (1.0 / 11);
  const double series = low + z4 * high;
  // -z^2/2 beyond the square of z.hi: -(square.lo / 2 + z.hi * z.lo).
  const double rest = (-0.5 * square.lo - z1 * z.lo) + cube * series;

  const double ed = static_cast<double>(e);
  const DoubleDouble a = twoSum(ed * LN2_HI, c.logcHi);
  const DoubleDouble b = twoSum(a.hi, z1);
  const DoubleDouble s = twoSum(b.hi, halfSquare);
  // |s.hi| is close to |ln x|, the small parts below 2^-20 of it.
  const DoubleDouble value = fastTwoSum(s.hi, s.lo + b.lo + a.lo + ed * LN2_LO + c.logcLo + z.lo + rest);
  return {value, LOG_RELATIVE_ERROR * std::fabs(value.hi) + LOG_CUBE_ERROR * std::fabs(cube)};
}

// ---------------------------------------------------------------------------
// The exact path: fixed-point numbers of n 32-bit fraction limbs and one
// integer limb, two's complement, limb 0 least significant. Additions are
// exact, each multiplication or division by a small integer truncates by
// less than one unit U = 2^(-32 n). Integer arithmetic only: the same result
// on every machine. Results are rounded from an interval that holds the
// exact value; where the interval straddles a rounding boundary, n grows.

constexpr int MAX_FRACTION_LIMBS = LN2_LIMBS;
constexpr int PRECISION_STEPS[] = {4, 8, 16, MAX_FRACTION_LIMBS};
constexpr int PRECISION_STEP_COUNT = static_cast<int>(std::size(PRECISION_STEPS));

struct Fixed {
  uint32_t limb[MAX_FRACTION_LIMBS + 1];
};

void setZero(Fixed& a, int n) {
  for (int i = 0; i <= n; ++i) a.limb[i] = 0;
}

bool isNegative(const Fixed& a, int n) { return (a.limb[n] >> 31) != 0; }

void negate(Fixed& a, int n) {
  uint64_t carry = 1;
  for (int i = 0; i <= n; ++i) {
    carry += static_cast<uint32_t>(~a.limb[i]);
    a.limb[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
}

Fixed sum(const Fixed& a, const Fixed& b, int n) {
  Fixed s;
  uint64_t carry = 0;
  for (int i = 0; i <= n; ++i) {
    carry += uint64_t{a.limb[i]} + b.limb[i];
    s.limb[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return s;
}

Fixed difference(const Fixed& a, Fixed b, int n) {
  negate(b, n);
  return sum(a, b, n);
}

// An integer part and a multiple of U.
Fixed fixedOf(int32_t integer, uint32_t units, int n) {
  Fixed a;
  setZero(a, n);
  a.limb[0] = units;
  a.limb[n] = static_cast<uint32_t>(integer);
  return a;
}

// A double with |v| < 2^31, truncated toward zero to a multiple of U.
Fixed fixedOf(double v, int n) {
  Fixed a;
  setZero(a, n);
  if (v == 0.0) return a;
  const Decomposed d = decompose(std::fabs(v));
  const uint64_t significand = (bitsOf(d.m) & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  // significand * 2^(d.e - 52) = sum of bit j at position 32 n + d.e - 52 + j.
  const int lowest = 32 * n + d.e - 52;
  for (int j = 0; j < 53; ++j) {
    const int position = lowest + j;
    if (position >= 0 && ((significand >> j) & 1) != 0) a.limb[position / 32] |= uint32_t{1} << (position % 32);
  }
  if (v < 0.0) negate(a, n);
  return a;
}

// |a| * |b| truncated, with the sign of the product; |a * b| < 2^31.
Fixed product(Fixed a, Fixed b, int n) {
  const bool negative = isNegative(a, n) != isNegative(b, n);
  if (isNegative(a, n)) negate(a, n);
  if (isNegative(b, n)) negate(b, n);
  uint32_t full[2 * (MAX_FRACTION_LIMBS + 1)] = {};
  for (int i = 0; i <= n; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j <= n; ++j) {
      carry += uint64_t{a.limb[i]} * b.limb[j] + full[i + j];
      full[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    full[i + n + 1] = static_cast<uint32_t>(carry);
  }
  Fixed p;
  for (int i = 0; i <= n; ++i) p.limb[i] = full[i + n];
  if (negative) negate(p, n);
  return p;
}

// a * k, exact while |a * k| < 2^31.
Fixed scaled(Fixed a, int32_t k, int n) {
  const bool negative = isNegative(a, n) != (k < 0);
  if (isNegative(a, n)) negate(a, n);
  const uint64_t factor = static_cast<uint64_t>(k < 0 ? -static_cast<int64_t>(k) : k);
  uint64_t carry = 0;
  for (int i = 0; i <= n; ++i) {
    carry += a.limb[i] * factor;
    a.limb[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  if (negative) negate(a, n);
  return a;
}

// a / d truncated toward zero, d >= 1.
Fixed quotient(Fixed a, uint32_t d, int n) {
  const bool negative = isNegative(a, n);
  if (negative) negate(a, n);
  uint64_t remainder = 0;
  for (int i = n; i >= 0; --i) {
    const uint64_t part = (remainder << 32) | a.limb[i];
    a.limb[i] = static_cast<uint32_t>(part / d);
    remainder = part % d;
  }
  if (negative) negate(a, n);
  return a;
}

// ln 2 truncated to n fraction limbs (error below U).
Fixed ln2(int n) {
  Fixed a;
  setZero(a, n);
  for (int j = 0; j < n; ++j) a.limb[n - 1 - j] = LN2_BITS[j];
  return a;
}

// |a| below U?
bool belowUnit(Fixed a, int n) {
  if (isNegative(a, n)) negate(a, n);
  for (int i = 1; i <= n; ++i) {
    if (a.limb[i] != 0) return false;
  }
  return a.limb[0] <= 1;
}

bool bitAt(const Fixed& magnitude, int position) {
  return (magnitude.limb[position / 32] >> (position % 32)) & 1;
}

// a * 2^scale rounded to the nearest double, ties to even, subnormal and
// overflowing results included.
double roundedDouble(Fixed a, int scale, int n) {
  const bool negative = isNegative(a, n);
  if (negative) negate(a, n);
  int top = 32 * (n + 1) - 1;
  while (top >= 0 && !bitAt(a, top)) --top;
  if (top < 0) return negative ? -0.0 : 0.0;
  // Bit j of a is worth 2^(j - 32 n + scale); doubles keep 53 bits, and none below 2^-1074.
  const int leading = top - 32 * n + scale;
  const int kept = leading >= -1022 ? 53 : leading + 1075;
  const int lowestKept = top - kept + 1;  // above top when nothing is kept
  const int lowest = lowestKept > 0 ? lowestKept : 0;  // below 0 every bit is kept
  uint64_t significand = 0;
  for (int j = top; j >= lowest; --j) significand = (significand << 1) | (bitAt(a, j) ? 1 : 0);
  if (lowestKept > 0 && lowestKept - 1 <= top && bitAt(a, lowestKept - 1)) {
    bool sticky = false;
    for (int j = 0; j < lowestKept - 1 && !sticky; ++j) sticky = bitAt(a, j);
    if (sticky || (significand & 1) != 0) significand += 1;
  }
  const double magnitude = std::ldexp(static_cast<double>(significand), lowest - 32 * n + scale);  // exact
  return negative ? -magnitude : magnitude;
}

// The double that every number within bound units of a (times 2^scale)
// rounds to, or NaN when they round to two different doubles. At the widest
// precision the double nearest a instead: not met for any double (see the
// header), but the result is then still the same on every machine.
double settledDouble(const Fixed& a, uint32_t boundUnits, int scale, int n) {
  const Fixed spread = fixedOf(0, boundUnits, n);
  const double low = roundedDouble(difference(a, spread, n), scale, n);
  const double high = roundedDouble(sum(a, spread, n), scale, n);
  if (low == high) return low;
  return n == MAX_FRACTION_LIMBS ? roundedDouble(a, scale, n) : std::numeric_limits<double>::quiet_NaN();
}

// e^r for |r| < 0.36 by its series, and the bound of its error in units U.
// Term t_i = t_(i-1) r / i carries the error of t_(i-1) shrunk by |r| / i
// plus two truncations, so every term's error stays below 2U / (1 - 0.36)
// < 3.2U; once a term is below U, the rest of the series is below 2U.
struct FixedResult {
  Fixed value;
  uint32_t boundUnits;
};
FixedResult seriesExp(const Fixed& r, int n) {
  Fixed total = fixedOf(1, 0, n);
  Fixed term = total;
  uint32_t terms = 0;
  for (uint32_t i = 1; !belowUnit(term, n); ++i) {
    term = quotient(product(term, r, n), i, n);
    total = sum(total, term, n);
    terms = i;
  }
  return {total, 4 * terms + 4};
}

// e^x correctly rounded, for x in [EXP_UNDERFLOW, EXP_OVERFLOW]: e^x = 2^k e^r
// with r = x - k ln2, |r| < 0.36. The error of r is U for x and |k| U for
// k ln2, which e^r turns into at most 1.44 (1 + |k|) U.
TIO_COLD double exactExp(double x, int firstStep) {
  const int32_t k = static_cast<int32_t>(std::floor(x * (INV_LN2_BY_128 / 128) + 0.5));
  const uint32_t kUnits = static_cast<uint32_t>(k < 0 ? -k : k);
  double result = std::numeric_limits<double>::quiet_NaN();
  for (int step = firstStep; step < PRECISION_STEP_COUNT; ++step) {
    const int n = PRECISION_STEPS[step];
    const Fixed r = difference(fixedOf(x, n), scaled(ln2(n), k, n), n);
    const FixedResult e = seriesExp(r, n);
    result = settledDouble(e.value, e.boundUnits + 2 * (1 + kUnits), k, n);
    if (!std::isnan(result)) break;
  }
  return result;
}

// ln m for m in [sqrt(1/2), sqrt 2) by Newton's steps y += m e^-y - 1 from
// the double-double estimate (error below 2^-60). A step turns an error d
// into at most 0.51 d^2 (|d| < 2^-6), plus 1.42 times the error of e^-y and
// U for the product: steps go on until 0.51 d^2 is below U.
FixedResult newtonLog(double m, int n) {
  const LogEstimate start = logEstimate(m);
  Fixed y = sum(fixedOf(start.value.hi, n), fixedOf(start.value.lo, n), n);
  const Fixed mantissa = fixedOf(m, n);
  const double unit = std::ldexp(1.0, -32 * n);
  double error = 0x1p-60 + 2 * unit;  // bounds in double, each step enlarged by 1 %
  uint32_t boundUnits = 2;
  for (;;) {
    Fixed minusY = y;
    negate(minusY, n);
    const FixedResult e = seriesExp(minusY, n);
    y = difference(sum(y, product(mantissa, e.value, n), n), fixedOf(1, 0, n), n);
    const double quadratic = 0.51 * error * error;
    boundUnits = 2 * e.boundUnits + 2;  // 1.42 * bound + 1, and a unit for the quadratic term
    if (quadratic < unit) break;
    error = 1.01 * (quadratic + boundUnits * unit);
  }
  return {y, boundUnits};
}

// ln x correctly rounded, for finite positive x other than 1: e ln2 + ln m,
// where e ln2 adds at most |e| U to the error.
TIO_COLD double exactLog(double x, int firstStep) {
  Decomposed d = decompose(x);
  if (d.m > 2 * SQRT_HALF) {
    d.m *= 0.5;
    d.e += 1;
  }
  const uint32_t eUnits = static_cast<uint32_t>(d.e < 0 ? -d.e : d.e);
  double result = std::numeric_limits<double>::quiet_NaN();
  for (int step = firstStep; step < PRECISION_STEP_COUNT; ++step) {
    const int n = PRECISION_STEPS[step];
    const FixedResult lnm = newtonLog(d.m, n);
    const Fixed value = sum(lnm.value, scaled(ln2(n), d.e, n), n);
    result = settledDouble(value, lnm.boundUnits + eUnits + 1, 0, n);
    if (!std::isnan(result)) break;
  }
  return result;
}

// Results below 2^-1021 are rounded to fewer bits: the exact path takes them.
constexpr int EXP_FAST_LOWEST_EXPONENT = -1021;

// ---------------------------------------------------------------------------
// The fast path in lanes: expSum(x, 0) and portableExp's test on several
// arguments at once, each IEEE operation the same in every lane and in the
// same order as in the scalar path, so a lane's hi, lo and bound are the
// scalar path's bit for bit and it settles exactly the arguments portableExp
// settles, with its result. Written with the compiler's generic vectors;
// every conversion to an integer takes a value known to fit (the others
// replaced by 0 first).

constexpr int BASE_EXP_LANES = 2;
constexpr int WIDE_EXP_LANES = 4;

// twoProduct in lanes.
template <typename Doubles>
TIO_FAST void twoProductLanes(const Doubles& a, const Doubles& b, Doubles& hi, Doubles& lo) {
  const Doubles p = a * b;
  const Doubles ca = DEKKER_SPLIT * a;
  const Doubles ahi = ca - (ca - a);
  const Doubles alo = a - ahi;
  const Doubles cb = DEKKER_SPLIT * b;
  const Doubles bhi = cb - (cb - b);
  const Doubles blo = b - bhi;
  hi = p;
  lo = ((ahi * bhi - p) + ahi * blo + alo * bhi) + alo * blo;
}

// portableExp of x[0 .. Lanes - 1] into result[k] for each lane k it
// settles, returned as bits (bit k: lane k); the others are left alone.
template <int Lanes>
TIO_FAST unsigned expLanes(const double* x, double* result) {
  using Doubles = typename LaneTypes<Lanes>::Doubles;
  using Masks = typename LaneTypes<Lanes>::Masks;
  using Ints = typename LaneTypes<Lanes>::Ints;
  Doubles v;
  for (int k = 0; k < Lanes; ++k) v[k] = x[k];
  // NaN fails both comparisons.
  const Masks inRange = (v <= EXP_OVERFLOW) & (v >= EXP_UNDERFLOW);
  v = (Doubles)((Masks)v & inRange);

  // expSum(x, 0), step by step.
  const Doubles kd = (v * INV_LN2_BY_128 + ROUNDING_SHIFT) - ROUNDING_SHIFT;
  const Ints k = __builtin_convertvector(kd, Ints);
  const Doubles rHi = v - kd * LN2_BY_128_HI;
  const Doubles tail = 0.0 - kd * LN2_BY_128_LO;
  const Doubles r1 = rHi + tail;  // twoSum(rHi, tail)
  const Doubles bb = r1 - rHi;
  const Doubles rLo = (rHi - (r1 - bb)) + (tail - bb);
  const Doubles q =
      r1 * r1 *
      (0.5 + r1 * (1.0 / 6 + r1 * (1.0 / 24 + r1 * (1.0 / 120 + r1 * (1.0 / 720 + r1 * (1.0 / 5040))))));
  Doubles tHi;
  Doubles tTail;
  for (int j = 0; j < Lanes; ++j) {
    const ExpEntry& t = EXP_TABLE[k[j] & 127];
    tHi[j] = t.hi;
    tTail[j] = t.tail;
  }
  const Doubles small = rLo + q + tTail + tTail * r1;
  Doubles pHi;
  Doubles pLo;
  twoProductLanes(tHi, r1, pHi, pLo);
  const Doubles sHi = tHi + pHi;  // twoSum(t.hi, p.hi)
  const Doubles sb = sHi - tHi;
  const Doubles sLo = (tHi - (sHi - sb)) + (pHi - sb);
  const Doubles b = sLo + pLo + tHi * small;  // fastTwoSum(s.hi, b)
  const Doubles hi = sHi + b;
  const Doubles lo = b - (hi - sHi);

  // portableExp's test: roundsToHi with expBound, and a result that is
  // normal and hi times powerOfTwo(e) (e at most 1022).
  const Doubles bound = EXP_RELATIVE_ERROR * hi;
  const Masks e = __builtin_convertvector(k >> 7, Masks);
  const Masks settled = inRange & (hi + (lo + bound) == hi) & (hi + (lo - bound) == hi) &
                        (e >= EXP_FAST_LOWEST_EXPONENT) & (e <= 1022);
  const Doubles value = hi * (Doubles)(((e + 1023) & settled) << 52);
  const unsigned taken = laneBits(settled);
  if (taken == (1u << Lanes) - 1) {
    std::memcpy(result, &value, sizeof value);
    return taken;
  }
  for (int j = 0; j < Lanes; ++j) {
    if ((taken >> j & 1u) != 0) result[j] = value[j];
  }
  return taken;
}

// portableExp of each of count arguments, Lanes at a time (the last
// arguments short of a group in a group filled with zeros), the lanes a
// group leaves by portableExp.
template <int Lanes>
TIO_FAST void expEach(const double* x, double* result, int count) {
  constexpr unsigned ALL_LANES = (1u << Lanes) - 1;
  int group = 0;
  for (; group + Lanes <= count; group += Lanes) {
    const unsigned taken = expLanes<Lanes>(x + group, result + group);
    if (taken == ALL_LANES) continue;
    for (int j = 0; j < Lanes; ++j) {
      if ((taken >> j & 1u) == 0) result[group + j] = portableExp(x[group + j]);
    }
  }
  if (group == count) return;
  double padded[Lanes] = {};
  double paddedResult[Lanes];
  std::memcpy(padded, x + group, sizeof(double) * static_cast<size_t>(count - group));
  const unsigned taken = expLanes<Lanes>(padded, paddedResult);
  for (int j = 0; group + j < count; ++j) {
    result[group + j] = (taken >> j & 1u) != 0 ? paddedResult[j] : portableExp(x[group + j]);
  }
}

}  // namespace

PortableEstimate portableExpEstimate(double x) {
  const ExpSum s = expSum(x, 0.0);
  const double scale = std::ldexp(1.0, s.e);
  const bool normal = s.e >= EXP_FAST_LOWEST_EXPONENT;
  const double bound = expBound(s.mantissa);
  return {s.mantissa.hi * scale, s.mantissa.lo * scale, bound * scale,
          normal && roundsToHi(s.mantissa.hi, s.mantissa.lo, bound)};
}

PortableEstimate portableLogEstimate(double x) {
  const LogEstimate l = logEstimate(x);
  return {l.value.hi, l.value.lo, l.bound, roundsToHi(l.value.hi, l.value.lo, l.bound)};
}

double portableExpExactPath(double x, int firstStep) {
  return exactExp(x, std::clamp(firstStep, 0, PRECISION_STEP_COUNT - 1));
}
double portableLogExactPath(double x, int firstStep) {
  return exactLog(x, std::clamp(firstStep, 0, PRECISION_STEP_COUNT - 1));
}

double portableExp(double x) {
  if (std::isnan(x)) return x;
  if (x > EXP_OVERFLOW) return std::numeric_limits<double>::infinity();
  if (x < EXP_UNDERFLOW) return 0.0;
  const ExpSum s = expSum(x, 0.0);
  if (s.e < EXP_FAST_LOWEST_EXPONENT || !roundsToHi(s.mantissa.hi, s.mantissa.lo, expBound(s.mantissa))) {
    return exactExp(x, 0);
  }
  if (s.e <= 1022) return s.mantissa.hi * powerOfTwo(s.e);
  return std::ldexp(s.mantissa.hi, s.e);  // near overflow: exact, or +inf
}

double portableExpSum(double x, double tail) {
  if (std::isnan(x)) return x;
  if (x > EXP_OVERFLOW) return std::numeric_limits<double>::infinity();
  if (x < EXP_UNDERFLOW) return 0.0;
  const ExpSum s = expSum(x, tail);
  if (s.e >= -1021 && s.e <= 1022) return s.mantissa.hi * powerOfTwo(s.e);
  return std::ldexp(s.mantissa.hi, s.e);  // results near overflow or subnormal
}

double portableLog(double x) {
  if (!(x > 0.0 && x < std::numeric_limits<double>::infinity())) {
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    return x > 0.0 ? x : std::numeric_limits<double>::quiet_NaN();
  }
  // ln 1 = 0 is the one exact result: hi = lo = bound = 0, which the test settles.
  const LogEstimate l = logEstimate(x);
  if (roundsToHi(l.value.hi, l.value.lo, l.bound)) return l.value.hi;
  return exactLog(x, 0);
}

float portablePowerOfTen(float e) {
  const double x = static_cast<double>(e);
  return static_cast<float>(portableExpSum(x * LN10_HI, x * LN10_LO));
}

void portableExpEach(const double* x, double* result, int count) {
  expEach<BASE_EXP_LANES>(x, result, count);
}

#if defined(__x86_64__)

bool wideExpLanes() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The one function compiled for AVX2: the lanes are inlined into it, and
// what it calls (portableExp) is the build's own code.
[[gnu::target("avx2")]] void portableExpEachWide(const double* x, double* result, int count) {
  expEach<WIDE_EXP_LANES>(x, result, count);
}

#else

bool wideExpLanes() { return false; }

void portableExpEachWide(const double* x, double* result, int count) {
  expEach<WIDE_EXP_LANES>(x, result, count);
}

#endif

}  // namespace tio
