#pragma once
// What a plot of line records says about itself: its axes' quantities and
// units, where its wavelengths come from, its title, and the marks of the
// window and the grid of the control record it was placed by.

#include <string>

#include "tools/dumpers.h"
#include "tools/dumpplot.h"

namespace tiodump {

// The layout asked for (range, size, title) with the labels and marks for
// records of `kind` in the file at `path`, placed by `grid` (read from
// `gridSource`; not known when no control record was found). Throws
// tools::UsageError for a --range of compact records that have no grid.
PlotLayout labelledPlotLayout(PlotLayout asked, const std::string& path, Kind kind, const Grid& grid,
                              const std::string& gridSource);

}  // namespace tiodump
