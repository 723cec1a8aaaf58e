/*
 * Fills the shift table, then serves lookups from its nearest entry or, past its end, from the
 * same formula; before the fill, entries read 0.0.
 */
#include "tables/airshift.h"

#include "tables/tables.h"

namespace tio {

namespace {

float AIRSHIFT_STORAGE[AIRSHIFT_SIZE];

}  // namespace

const float (&AIRSHIFT_VALUES)[AIRSHIFT_SIZE] = AIRSHIFT_STORAGE;

double VACAIR(double wlvac) {
  const double waven = 1.0e7 / wlvac;  // vacuum wavenumber, cm-1, for nm
  const double s2 = waven * waven;
  const double n = (2406030.0 / (1.3e10 - s2) + 1.0000834213) + 15997.0 / (3.89e9 - s2);
  return wlvac / n;
}

// Narrowed only after subtracting, since the two wavelengths nearly cancel.
static float shiftAt(double w) { return static_cast<float>(VACAIR(w) - w); }

void TABVACAIR() {
  for (int i = 1; i < AIRSHIFT_FIRST_SHIFTED; ++i) AIRSHIFT_STORAGE[i - 1] = 0.0f;
  for (int i = AIRSHIFT_FIRST_SHIFTED; i <= AIRSHIFT_SIZE; ++i) {
    // Rounded to single before widening; a product taken in double would change entries.
    const double w = static_cast<double>(static_cast<float>(i) * 0.1f);
    AIRSHIFT_STORAGE[i - 1] = shiftAt(w);
  }
}

float airShiftOf(double wl) {
  const double x = wl * 10.0 + 0.5;
  // Compare before truncating: x may be huge, infinite or NaN.
  if (x >= static_cast<double>(AIRSHIFT_SIZE + 1)) return shiftAt(wl);
  // 200.04 nm gives x = 2000.9, hence entry 2000; NaN fails both comparisons.
  if (x >= 1.0) return AIRSHIFT(static_cast<int>(x));
  return 0.0f;
}

void buildLookupTables() {
  buildTABLOG();
  TABVACAIR();
}

}  // namespace tio
