/*
 * Calls portableLog for the wavelengths the header's bracket cannot settle, giving either a
 * bracket of zero width or the grid position itself.
 */
#include "run/lineconversiongrid.h"

#include "records/synthesisgrid.h"
#include "tables/portablemath.h"

namespace tio::gridbracket {

LogBracket exactly(double wlsyn) {
  const double value = portableLog(wlsyn);
  return {value, value};
}

bool gridPositionOfLog(double wlsyn, double ratiolg, int32_t igridbeg, int32_t* igrid) {
  return gridPosition(portableLog(wlsyn), ratiolg, igridbeg, igrid);
}

}  // namespace tio::gridbracket
