#include "tables/airshift.h"

namespace tio {

float airShiftOf(double wl) {
  const double x = wl * 10.0 + 0.5;
  // Compare before truncating: x may be huge, infinite or NaN.
  if (x >= static_cast<double>(AIRSHIFT_SIZE + 1)) return airShiftAt(wl);
  if (x >= 1.0) return AIRSHIFT(static_cast<int>(x));
  return 0.0f;
}

// airShiftOf's index, trunc(wl * 10 + 0.5), never falls as wl grows: the
// ends of the interval decide.
bool airShiftOver(double low, double high, float* shift) {
  const double first = low * 10.0 + 0.5;
  const double last = high * 10.0 + 0.5;
  if (last < 1.0) {
    *shift = 0.0f;
    return true;
  }
  if (!(first >= 1.0 && last < static_cast<double>(AIRSHIFT_SIZE + 1))) return false;
  const int index = static_cast<int>(first);
  if (index != static_cast<int>(last)) return false;
  *shift = AIRSHIFT(index);
  return true;
}

}  // namespace tio
