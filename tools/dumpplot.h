#pragma once
// Spectrum as SVG, log strength against wavelength, inside a frame of
// labelled ticks. Up to one line per four pixel columns: a stick per line
// (per column, its strongest). More: the lines binned into small cells, each
// drawn in one colour at an opacity that grows with its count, so that
// single lines stay visible as dots and the crowding of a band head shows
// dark. Two passes over the lines, the first for the axes and the count,
// the second into the cells: memory is the cells', whatever the number of
// lines.

#include <cstdint>
#include <functional>
#include <string>

#include "os/systemdoor.h"

namespace tiodump {

struct PlotLayout {
  std::string title;                                  // empty: titleFor(lines plotted)
  std::function<std::string(int64_t)> titleFor;
  std::string xLabel;
  std::string yLabel;
  int width = 1000;   // pixels of the whole picture
  int height = 540;
  bool rangeGiven = false;  // only lines from rangeLow to rangeHigh on the x axis, which spans exactly that
  double rangeLow = 0.0;
  double rangeHigh = 0.0;
};

inline constexpr int PLOT_MIN_WIDTH = 320;
inline constexpr int PLOT_MIN_HEIGHT = 200;
inline constexpr int PLOT_MAX_SIDE = 8000;

// One walk over the lines, handing each (x, y) to the sink; writePlot walks twice.
using PlotSink = std::function<void(double x, double y)>;
using PlotWalk = std::function<void(const PlotSink&)>;

// Writes the plot; returns the number of lines in it. Throws
// std::runtime_error when the file cannot be written or no line falls in it.
int64_t writePlot(tio::SystemDoor& door, const PlotLayout& layout, const PlotWalk& walk, const std::string& path);

}  // namespace tiodump
