#pragma once
// Natural exponential and logarithm in double precision, correctly rounded
// (to nearest, ties to even) for every double argument, and the power of ten
// in single precision; IEEE additions, multiplications, table lookups and
// integer arithmetic only, no fused multiply-add, no processor-dependent path.
//
// The platform's exp has CPU-dependent variants (with and without fused
// multiply-add) whose last bits differ for about one argument in a thousand;
// the per-line wavelengths go into the output files as doubles, so the
// converter uses these instead and writes the same bytes on every machine.
//
// Notes:
// - Fast path: the result is carried in double-double (hi + lo) until one
//   final rounding. Its error is proven below 1.36 * 2^-68 of the result for
//   exp, and below 2^-88 |ln x| + 1.94 * 2^-52 |z|^3 for ln, z being the
//   reduced argument (|z| <= 2^-7): a term-by-term bound on every rounding,
//   every dropped product and the series truncation, with the bounds of the
//   reduced arguments, written out beside the code in portablemath.cpp. The
//   bounds used are 2^-66 and 2^-86 |ln x| + 2^-50 |z|^3, twice those or
//   more. Measured against MPFR on every wavelength code of 10 nm to 100 um
//   (tests/mathcheck), the largest errors are 0.18 and 0.36 of the bounds used.
// - Rounding test: when every number within the bound of hi + lo rounds to
//   hi, hi is the correctly rounded result. Otherwise an exact path
//   evaluates the function in fixed-point integer arithmetic of 128 bits
//   with a rigorous bound on its error, widening to 256, 512 and 768 bits
//   until the interval it yields rounds to a single double. e ** x and ln x
//   are transcendental for every double x except exp(0) = 1 and ln 1 = 0,
//   so no result lies on a rounding boundary; the hardest cases that
//   published exhaustive searches found for doubles need under 160 bits, far
//   below 768 (past which the double nearest the middle would be returned).
// - The exact path takes one exp in 5700 over the wavelength codes of 10 nm
//   to 100 um (0.0175 %), no ln there, about one ln in 6500 within 2^-7 of 1,
//   and every exp whose result is below 2^-1021.
// - Tables: tables/portablemath_tables.inc, made by tables/gen_math_tables.py.

namespace tio {

// e ** x.
// Given:    x (double).
// Returned: e ** x correctly rounded; +inf above 709.78, 0 below -745.14,
//           NaN for NaN.
double portableExp(double x);

// portableExp of each of `count` arguments into result[0 .. count - 1], bit
// for bit: the fast path computed for several arguments at once, each lane
// the scalar path's operations in its order, and the arguments it does not
// settle by portableExp itself. portableExpEach takes two lanes in the
// base instructions; portableExpEachWide four in AVX2, only where
// wideExpLanes() (the processor has them).
void portableExpEach(const double* x, double* result, int count);
bool wideExpLanes();
void portableExpEachWide(const double* x, double* result, int count);

// e ** (x + tail) for a small tail (|tail| < 2^-20), the argument carried in
// double-double.
// Given:    x, tail (double).
// Returned: e ** (x + tail) from the fast path alone, rounded once: within
//           one unit in the last place, not always correctly rounded.
double portableExpSum(double x, double tail);

// 10 ** e in single precision, for |e| < 38.
// Given:    e (float).
// Returned: 10 ** e rounded to single precision by way of portableExpSum;
//           correctly rounded for every exponent of TABLOG (checked
//           exhaustively).
float portablePowerOfTen(float e);

// ln x.
// Given:    x (double).
// Returned: ln x correctly rounded; -inf for 0, NaN for negative or NaN,
//           +inf for +inf, 0 for 1.
double portableLog(double x);

// The fast path on its own, for the checks: hi + lo approximates the result
// within bound (absolute); settled when every number that close to hi + lo
// rounds to hi, that is when the exact path is not taken.
// Given:    x, with e ** x normal (portableExpEstimate), or finite, positive
//           and not 1 (portableLogEstimate).
struct PortableEstimate {
  double hi;
  double lo;
  double bound;
  bool settled;
};
PortableEstimate portableExpEstimate(double x);
PortableEstimate portableLogEstimate(double x);

// The exact path on its own, for the checks; same results as portableExp and
// portableLog for x in [-745.13, 709.78] and for finite positive x other than
// 1. firstStep 0..3 starts it at 128, 256, 512 or 768 bits.
double portableExpExactPath(double x, int firstStep = 0);
double portableLogExactPath(double x, int firstStep = 0);

}  // namespace tio
