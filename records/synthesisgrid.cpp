#include "records/synthesisgrid.h"

#include <cmath>

#include "records/truncation.h"
#include "tables/portablemath.h"

namespace tio {

bool gridIndexFits(double wl, double ratiolg) {
  if (!(std::isfinite(wl) && wl > 0.0 && std::isfinite(ratiolg) && ratiolg > 0.0)) return false;
  const double x = portableLog(wl) / ratiolg;
  return x > -2147483649.0 && x + 1.0 < 2147483648.0;
}

int32_t firstGridIndex(double wlbeg, double ratiolg) {
  // The pipeline's other programs place the grid exactly this way: truncate,
  // then step up when the window start lies above that grid point.
  int32_t index = 0;
  truncateToInt32(portableLog(wlbeg) / ratiolg, &index);  // in range: gridIndexFits
  if (wlbeg > portableExp(static_cast<double>(index) * ratiolg)) index += 1;
  return index;
}

bool gridPosition(double lnsyn, double ratiolg, int32_t igridbeg, int32_t* igrid) {
  const double index = std::trunc(lnsyn / ratiolg + 0.5);
  return truncateToInt32(index - static_cast<double>(igridbeg) + 1.0, igrid);
}

double gridWavelength(int32_t igrid, int32_t igridbeg, double ratiolg) {
  return portableExp((static_cast<double>(igrid) + igridbeg - 1.0) * ratiolg);
}

}  // namespace tio
