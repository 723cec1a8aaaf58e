#pragma once
// AIRSHIFT: 60000 single-precision air-minus-vacuum wavelength shifts in nm,
// index 1..60000; entry I belongs to the vacuum wavelength I * 0.1 nm.
// Entries 1..1999 (below 200 nm) are 0.0.
//
// VACAIR: Edlen's 1966 dispersion formula for standard air, in wavenumbers.

namespace tio {

inline constexpr int AIRSHIFT_SIZE = 60000;
inline constexpr int AIRSHIFT_FIRST_SHIFTED = 2000;  // 200.0 nm

// The table, element I - 1 for entry I: constant data, filled by TABVACAIR
// when the program is built (tables/tablegen.cpp), so no run builds it.
extern const float AIRSHIFT_VALUES[AIRSHIFT_SIZE];

// Air wavelength of a vacuum wavelength.
// Given:    wlvac, vacuum wavelength in nm (double).
// Returned: air wavelength in nm (double).
// Notes:    all double precision; the refractive index is summed in exactly
//           the order (2406030/(1.3e10 - s2) + 1.0000834213) + 15997/(3.89e9 - s2).
double VACAIR(double wlvac);

// Air shift (nm, single) at vacuum wavelength w (nm, double): VACAIR(w) - w
// rounded to single.
float airShiftAt(double w);

// Fills `table` with the values of AIRSHIFT_VALUES: entry I for I >= 2000
// is airShiftAt(W), W = float(I) * 0.1f widened to double.
void TABVACAIR(float (&table)[AIRSHIFT_SIZE]);

// Entry I of AIRSHIFT; the caller guarantees 1 <= i <= 60000.
inline float AIRSHIFT(int i) { return AIRSHIFT_VALUES[i - 1]; }

// Air shift (nm, single) of a vacuum wavelength wl (nm): the entry of the
// nearest grid point, index trunc(wl * 10 + 0.5) in double. Above the table
// (index > 60000) the shift is computed at wl itself by the formula that fills
// the table; below it (index < 1, and for NaN) the shift is 0.0.
float airShiftOf(double wl);

// The air shift every wavelength of [low, high] gets from airShiftOf, when
// they all get the same entry of the table (or all lie below it): true and
// *shift set; false when the interval holds a boundary between two entries,
// or reaches above the table. airShiftOf's index, trunc(wl * 10 + 0.5),
// never falls as wl grows: the ends of the interval decide. Inline: a call
// would cost the conversion's loop more than the lookup.
inline bool airShiftOver(double low, double high, float* shift) {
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
