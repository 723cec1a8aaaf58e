#pragma once
// Where a line is placed: WLSYN, the wavelength its records and the report
// give it, WLVAC when IFVAC = 1, else WLAIR.

#include <cstdint>

namespace tio {

// WLSYN of a line of code iwl, a function of the code and IFVAC alone.
double placedWavelength(int32_t iwl, int32_t ifvac);

}  // namespace tio
