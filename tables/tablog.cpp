#include "tables/tablog.h"

#include "tables/portablemath.h"

namespace tio {

// The single-precision power is portablePowerOfTen: correctly rounded for
// every code, and the same table on every machine (the platform's powf has
// CPU-dependent variants).
void buildTABLOG(float (&table)[TABLOG_SIZE]) {
  for (int code = 1; code <= TABLOG_SIZE; ++code) table[code - 1] = portablePowerOfTen(powerCodeExponent(code));
}

}  // namespace tio
