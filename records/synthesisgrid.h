#pragma once
// The synthesis grid of the control record: grid point k lies at
// exp(k * RATIOLG) nm. IGRIDBEG is the first grid point at or above WLBEG;
// a line's grid position counts from it, IGRID 1 being IGRIDBEG itself.
// All double precision; every index is range-checked before it is made an
// integer.

#include <cstdint>

namespace tio {

// Whether the grid index x = ln(wl) / ratiolg, and x + 1, fit in int32
// (wl and ratiolg finite and positive).
bool gridIndexFits(double wl, double ratiolg);

// IGRIDBEG of a window start: trunc(ln(wlbeg) / ratiolg), one more when wlbeg
// lies above that grid point. The caller has checked gridIndexFits.
int32_t firstGridIndex(double wlbeg, double ratiolg);

// A line's grid position from lnsyn = ln(WLSYN): trunc(lnsyn / ratiolg + 0.5)
// - igridbeg + 1. False when it does not fit in int32 (or lnsyn is NaN).
bool gridPosition(double lnsyn, double ratiolg, int32_t igridbeg, int32_t* igrid);

// Wavelength (nm) of grid position igrid: exp((igrid + igridbeg - 1) * ratiolg).
double gridWavelength(int32_t igrid, int32_t igridbeg, double ratiolg);

}  // namespace tio
