#include "tables/tablog.h"

#include "tables/portablemath.h"

namespace tio {

namespace {

float TABLOG_STORAGE[TABLOG_SIZE];

}  // namespace

const float (&TABLOG_VALUES)[TABLOG_SIZE] = TABLOG_STORAGE;

// The single-precision power is portablePowerOfTen: correctly rounded for
// every code, and the same table on every machine (the platform's powf has
// CPU-dependent variants).
void buildTABLOG() {
  for (int code = 1; code <= TABLOG_SIZE; ++code) {
    TABLOG_STORAGE[code - 1] = portablePowerOfTen(powerCodeExponent(code));
  }
}

}  // namespace tio
