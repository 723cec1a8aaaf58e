/*
 * Turns a line code into its vacuum wavelength, adding the air shift looked up at that wavelength
 * unless ifvac is 1.
 */
#include "kernel/placedwavelength.h"

#include "records/linelist.h"
#include "tables/airshift.h"

namespace tio {

double placedWavelength(int32_t iwl, int32_t ifvac) {
  const double wlvac = WLVAC(iwl);
  return ifvac == 1 ? wlvac : wlvac + static_cast<double>(airShiftOf(wlvac));
}

}  // namespace tio
