/*
 * Fills in the texts and marks of a plot layout from the kind of records and the control record's
 * grid. Compact records and the others each have two wordings of the x axis, chosen by whether the
 * grid is known; the range, size and title asked for pass through unchanged.
 */
#include "tools/dumpplotlabels.h"

#include "tools/options.h"

namespace tiodump {

namespace {

// The window's ends and the first grid point: a line left of grid point 1
// has IGRID 0 or less, one beyond WLEND lies outside the window.
std::vector<PlotMark> gridMarks(const Grid& grid) {
  if (!grid.known) return {};
  return {{"WLBEG", grid.WLBEG}, {"grid point 1 (IGRID 1)", grid.wavelength(1)}, {"WLEND", grid.WLEND}};
}

}  // namespace

PlotLayout labelledPlotLayout(PlotLayout asked, const std::string& path, Kind kind, const Grid& grid,
                              const std::string& gridSource) {
  PlotLayout layout = std::move(asked);
  const std::string medium = grid.IFVAC == 1 ? "vacuum" : "air";
  const std::string ifvac = "IFVAC " + std::to_string(grid.IFVAC) + " in " + gridSource;
  if (kind == Kind::Compact) {
    // Without a grid, compact records are plotted against IGRID, to which a wavelength range
    // cannot be applied. The other branch has WLSYN on the axis and keeps its range.
    if (!grid.known && layout.rangeGiven) {
      throw tools::UsageError{"--range needs wavelengths: --control names the control record"};
    }
    layout.xLabel = grid.known ? medium + " wavelength of the grid point (nm): grid and " + ifvac
                               : "grid position IGRID (no control record beside the file; --control names one)";
    layout.yLabel = "log10 (STRENGTH / cm²)";
  } else {
    layout.xLabel = grid.known ? medium + " wavelength WLSYN (nm): " + ifvac
                               : "wavelength WLSYN (nm), air or vacuum as the run's IFVAC (no control record beside "
                                 "the file; --control names one)";
    layout.yLabel = "log10 (gf × isotopic fraction) = LOGGF + X2ISO";
  }
  layout.marks = gridMarks(grid);
  const std::string kindText = kindName(kind);
  // Path and kind text are captured by value, because the function outlives this call.
  layout.titleFor = [path, kindText](int64_t lines) {
    return path + ": " + std::to_string(lines) + " " + kindText + " line records";
  };
  return layout;
}

}  // namespace tiodump
