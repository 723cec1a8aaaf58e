/*
 * Falls back to portableLog where a bracket cannot settle the matter, giving either a zero-width
 * bracket or the grid position of the recomputed wavelength.
 */
#include "kernel/lineconversiongrid.h"

#include "kernel/placedwavelength.h"
#include "records/synthesisgrid.h"
#include "tables/portablemath.h"

namespace tio::gridbracket {

LogBracket exactly(double wlsyn) {
  const double value = portableLog(wlsyn);
  return {value, value};
}

bool gridPositionOfLog(int32_t iwl, int32_t ifvac, double ratiolg, int32_t igridbeg, int32_t* igrid) {
  return gridPosition(portableLog(placedWavelength(iwl, ifvac)), ratiolg, igridbeg, igrid);
}

}  // namespace tio::gridbracket
