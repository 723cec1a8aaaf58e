#pragma once
// Natural exponential and logarithm in double precision (and the power of
// ten in single precision), computed with
// IEEE additions, multiplications and table lookups only.
//
// The platform's exp has CPU-dependent variants (with and without fused
// multiply-add) whose last bits differ for about one argument in a thousand;
// the per-line wavelengths go into the output files as doubles, so the
// converter uses these instead and writes the same bytes on every machine.
//
// Notes: both carry the result in double-double until one final rounding;
// the error before that rounding is below 2^-65 relative for the arguments
// this system meets, so the results are the correctly rounded ones except in
// cases far rarer than one in a million. Tables: tables/portablemath_tables.inc,
// made by tools/gen_math_tables.py.

namespace tio {

// e ** x. Given x (double); returns +inf above 709.78, 0 below -745.14, NaN for NaN.
double portableExp(double x);

// e ** (x + tail) for a small tail (|tail| < 2^-20):
// the argument carried in double-double.
double portableExpSum(double x, double tail);

// 10 ** e rounded to single precision, for |e| < 38.
float portablePowerOfTen(float e);

// ln x. Given x (double); returns -inf for 0, NaN for negative or NaN, +inf for +inf.
double portableLog(double x);

}  // namespace tio
