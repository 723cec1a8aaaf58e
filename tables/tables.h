#pragma once
// Lookup tables built once at start-up and then only read:
//   TABLOG   - power-of-ten values of the line list's 16-bit logarithmic codes;
//   AIRSHIFT - vacuum-to-air wavelength shift on a 0.1 nm grid.
// Build order is fixed: TABLOG first, then AIRSHIFT (buildLookupTables).

#include "tables/airshift.h"
#include "tables/tablog.h"

namespace tio {

// Builds TABLOG, then AIRSHIFT. Depends on no input; run on every start.
void buildLookupTables();

}  // namespace tio
