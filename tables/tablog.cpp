#include "tables/tablog.h"

#include <cmath>

namespace tio {

float TABLOG_VALUES[TABLOG_SIZE];

// Single-precision power 10 ** e.
// Given:    e, single precision.
// Returned: 10 ** e correctly rounded to single precision.
// Notes:    evaluated in x87 extended precision (64-bit mantissa) and then
//           rounded once to single. The platform's powf has CPU-dependent
//           variants that may differ in the last bit; this one gives the
//           same table on every x86-64 machine.
static float powerOfTen(float e) {
  return static_cast<float>(std::pow(10.0L, static_cast<long double>(e)));
}

void buildTABLOG() {
  for (int code = 1; code <= TABLOG_SIZE; ++code) {
    TABLOG_VALUES[code - 1] = powerOfTen(powerCodeExponent(code));
  }
}

}  // namespace tio
