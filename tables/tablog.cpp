#include "tables/tablog.h"

#include "tables/portablemath.h"

namespace tio {

namespace {

float storage[TABLOG_SIZE];

}  // namespace

const float (&TABLOG_VALUES)[TABLOG_SIZE] = storage;

// The single-precision power is portablePowerOfTen: correctly rounded for
// every code, and the same table on every machine (the platform's powf has
// CPU-dependent variants).
void buildTABLOG() {
  for (int code = 1; code <= TABLOG_SIZE; ++code) {
    storage[code - 1] = portablePowerOfTen(powerCodeExponent(code));
  }
}

}  // namespace tio
