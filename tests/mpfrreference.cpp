/*
 * Evaluates an MPFR function on a double in one of two ways: rounded once to 53 bits within the
 * exponent range of doubles, as a reference to compare bit for bit, or to 256 bits, to measure how
 * far hi + lo lies from it. Both ways overwrite the same per-thread numbers, so only plain doubles
 * leave a call.
 */
#include "tests/mpfrreference.h"

#include <mpfr.h>

namespace mpfrreference {

namespace {

constexpr mpfr_prec_t DOUBLE_BITS = 53;
constexpr mpfr_prec_t EXACT_BITS = 256;
// The exponent range of doubles in MPFR's convention (x = 0.1b... * 2^e):
// 2^-1074 is 0.1 * 2^-1073, and every finite double is below 0.1 * 2^1025.
constexpr mpfr_exp_t DOUBLE_EMIN = -1073;
constexpr mpfr_exp_t DOUBLE_EMAX = 1024;

// Per-thread working numbers; MPFR's exponent range is per thread too.
struct Workspace {
  mpfr_t argument, rounded, exact, estimate;
  Workspace() {
    mpfr_init2(argument, DOUBLE_BITS);
    mpfr_init2(rounded, DOUBLE_BITS);
    mpfr_init2(exact, EXACT_BITS);
    mpfr_init2(estimate, EXACT_BITS);
  }
  // The argument list is variadic, so the terminating null needs the cast to be passed as a
  // pointer.
  ~Workspace() { mpfr_clears(argument, rounded, exact, estimate, static_cast<mpfr_ptr>(nullptr)); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

using Function = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

double roundedToDouble(Function f, double x) {
  Workspace& w = workspace();
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(DOUBLE_EMIN);
  mpfr_set_emax(DOUBLE_EMAX);
  mpfr_set_d(w.argument, x, MPFR_RNDN);  // exact
  // The return value gives the side on which the result was rounded, which the next two steps
  // need.
  int inexact = f(w.rounded, w.argument, MPFR_RNDN);
  inexact = mpfr_check_range(w.rounded, inexact, MPFR_RNDN);
  // Subnormals have fewer than 53 bits, just one at 2^-1074; knowing the first rounding's
  // direction avoids a double rounding error.
  mpfr_subnormalize(w.rounded, inexact, MPFR_RNDN);
  const double result = mpfr_get_d(w.rounded, MPFR_RNDN);  // exact
  // Restored because relativeError on this thread computes in the range it finds.
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return result;
}

double relativeError(Function f, double x, double hi, double lo) {
  Workspace& w = workspace();
  mpfr_set_d(w.argument, x, MPFR_RNDN);
  f(w.exact, w.argument, MPFR_RNDN);
  mpfr_set_d(w.estimate, hi, MPFR_RNDN);
  mpfr_add_d(w.estimate, w.estimate, lo, MPFR_RNDN);  // exact: 256 bits hold any hi + lo here
  mpfr_sub(w.estimate, w.estimate, w.exact, MPFR_RNDN);
  mpfr_div(w.estimate, w.estimate, w.exact, MPFR_RNDN);
  mpfr_abs(w.estimate, w.estimate, MPFR_RNDN);
  return mpfr_get_d(w.estimate, MPFR_RNDU);
}

}  // namespace

double exp(double x) { return roundedToDouble(mpfr_exp, x); }
double log(double x) { return roundedToDouble(mpfr_log, x); }

double expRelativeError(double x, double hi, double lo) { return relativeError(mpfr_exp, x, hi, lo); }
double logRelativeError(double x, double hi, double lo) { return relativeError(mpfr_log, x, hi, lo); }

}  // namespace mpfrreference
