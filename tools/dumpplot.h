#pragma once
// Spectrum as SVG (or PNG), log strength against wavelength, inside a frame
// of 5 to 10 labelled ticks on each axis. Up to one line per pixel column on
// average: a stick per line from the frame's bottom up to its strength, with
// a cap at its top, so that a weaker line sharing a column with a stronger
// one still shows. More: a light stick up to the strongest line of each
// column, and over it the lines binned into small cells, each drawn in one
// colour at an opacity that grows with its count, so that single lines stay
// visible and the crowding of a band head shows dark. Every stick is at
// least 1 px wide and PLOT_MIN_STICK px tall. The window's ends and the
// grid's first point are marked where they fall, or named at the frame's
// edge beyond which they lie. Two passes over the lines, the first for the
// axes and the count, the second into the columns and cells: memory is the
// cells', whatever the number of lines.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace tiodump {

// A wavelength worth a mark: the window's ends, the grid's first point.
struct PlotMark {
  std::string name;  // "WLBEG", ...
  double x;
};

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
  std::vector<PlotMark> marks;
};

inline constexpr int PLOT_MIN_WIDTH = 320;
inline constexpr int PLOT_MIN_HEIGHT = 200;
inline constexpr int PLOT_MAX_SIDE = 8000;
inline constexpr int PLOT_MIN_STICK = 3;  // pixels: the shortest stick drawn

// One walk over the lines, handing each (x, y) to the sink; writePlot walks twice.
using PlotSink = std::function<void(double x, double y)>;
using PlotWalk = std::function<void(const PlotSink&)>;

// Writes the plot, as the name's ending says: ".svg" the SVG itself, ".png"
// the SVG drawn by rsvg-convert; returns the number of lines in it. Throws
// std::runtime_error, before any line is read and with no file written,
// when the name ends otherwise or rsvg-convert is missing for a PNG; and
// when the file cannot be written or no line falls in it.
int64_t writePlot(tio::SystemDoor& door, const PlotLayout& layout, const PlotWalk& walk, const std::string& path);

}  // namespace tiodump
