#pragma once
// Range-checked conversion of a double to int32, truncating toward zero.
// A double outside int32 (or NaN) is reported instead of converted, so no
// input can make a conversion undefined.

#include <cstdint>

namespace tio {

// True and *out = trunc(x) when trunc(x) fits in int32; false otherwise.
inline bool truncateToInt32(double x, int32_t* out) {
  // -2147483649 < x < 2147483648 exactly covers the values whose truncation fits.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  *out = static_cast<int32_t>(x);
  return true;
}

}  // namespace tio
