#pragma once
// Lookup tables, constant data made when the program is built and then only
// read; no run builds them, and nothing needs to be called before their use:
//   TABLOG   - power-of-ten values of the line list's 16-bit logarithmic codes;
//   AIRSHIFT - vacuum-to-air wavelength shift on a 0.1 nm grid.
// tables/tablegen.cpp writes both, with buildTABLOG and TABVACAIR, into the
// build tree's generated/tables/lookuptables.cpp.

#include "tables/airshift.h"
#include "tables/tablog.h"
