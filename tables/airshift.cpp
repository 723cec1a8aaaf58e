/*
 * Derives each air-minus-vacuum shift by dividing the wavelength by a refractive index, and fills
 * the table with them.
 */
#include "tables/airshift.h"

namespace tio {

double VACAIR(double wlvac) {
  const double waven = 1.0e7 / wlvac;  // vacuum wavenumber, cm-1, for nm
  const double s2 = waven * waven;
  const double n = (2406030.0 / (1.3e10 - s2) + 1.0000834213) + 15997.0 / (3.89e9 - s2);
  return wlvac / n;
}

float airShiftAt(double w) { return static_cast<float>(VACAIR(w) - w); }

void TABVACAIR(float (&table)[AIRSHIFT_SIZE]) {
  for (int i = 1; i < AIRSHIFT_FIRST_SHIFTED; ++i) table[i - 1] = 0.0f;
  for (int i = AIRSHIFT_FIRST_SHIFTED; i <= AIRSHIFT_SIZE; ++i) {
    // The product is rounded to single before widening, so w can differ slightly from i / 10.
    const double w = static_cast<double>(static_cast<float>(i) * 0.1f);
    table[i - 1] = airShiftAt(w);
  }
}

}  // namespace tio
