#pragma once
// Correctly rounded references for the portable exponential and logarithm,
// computed with MPFR. Only the checks link it; the converter never does.

namespace mpfrreference {

// e ** x and ln x rounded to the nearest double (ties to even), with
// subnormal results, overflow to +inf and underflow to 0 as IEEE rounds them.
// Safe to call from several threads at once.
double exp(double x);
double log(double x);

// |(hi + lo) - f(x)| / |f(x)| for f = e ** x or ln x, with f(x) computed to
// 256 bits and the quotient rounded up to a double: how far a double-double
// estimate lies from the exact value. Needs f(x) finite and nonzero.
double expRelativeError(double x, double hi, double lo);
double logRelativeError(double x, double hi, double lo);

}  // namespace mpfrreference
