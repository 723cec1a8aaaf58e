#include "tables/airshift.h"

namespace tio {

float airShiftOf(double wl) {
  const double x = wl * 10.0 + 0.5;
  // Compare before truncating: x may be huge, infinite or NaN.
  if (x >= static_cast<double>(AIRSHIFT_SIZE + 1)) return airShiftAt(wl);
  if (x >= 1.0) return AIRSHIFT(static_cast<int>(x));
  return 0.0f;
}

}  // namespace tio
