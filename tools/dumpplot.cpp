#include "tools/dumpplot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tiodump {

namespace {

constexpr int LEFT = 80;
constexpr int RIGHT = 30;
constexpr int TOP = 56;
constexpr int BOTTOM = 60;
constexpr int X_TICKS = 6;  // about as many ticks on each axis
constexpr int Y_TICKS = 8;
// Share of each axis's data span left free inside the frame on either side,
// so that no line sits on the frame.
constexpr double MARGIN = 0.02;
// A stick per line while the sticks stand apart: up to one line per this
// many pixel columns. Beyond, sticks to the strongest line of each column
// fill the frame, and the lines are drawn as cells instead.
constexpr int STICKS_PER_COLUMNS = 4;

// The density picture: cells one pixel column wide and CELL_H pixels tall,
// drawn in the stick colour at an opacity by how many lines fall in them,
// on a log scale, in SHADES steps; a cell of one line among cells of many
// is still drawn at OPACITY_LEAST.
constexpr int CELL_H = 2;
constexpr int SHADES = 8;
constexpr double OPACITY_LEAST = 0.3;
constexpr const char* STICK_COLOUR = "#1f4e9c";

// The picture's size and its frame's.
struct Geometry {
  int width, height;
  int plotW, plotH;
  int rows;  // density cells in a column
  explicit Geometry(const PlotLayout& layout)
      : width(layout.width),
        height(layout.height),
        plotW(layout.width - LEFT - RIGHT),
        plotH(layout.height - TOP - BOTTOM),
        rows(plotH / CELL_H) {}
};

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double tickStep(double span, int ticks) {
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

int decimalsFor(double step) { return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

struct Axis {
  double low, high;
  int ticks;
  double at(double v, double pixels) const { return (v - low) / (high - low) * pixels; }
};

// The data span low..high widened by MARGIN on each side; with `toTicks`,
// widened further to whole tick steps, so that the frame's ends are
// labelled ticks.
Axis axisOf(double low, double high, int ticks, bool toTicks) {
  if (high - low < 1e-9 * std::max(1.0, std::fabs(high))) {
    low -= 0.5;
    high += 0.5;
  }
  const double margin = (high - low) * MARGIN;
  Axis axis{low - margin, high + margin, ticks};
  if (toTicks) {
    const double step = tickStep(axis.high - axis.low, ticks);
    axis.low = std::floor(axis.low / step) * step;
    axis.high = std::ceil(axis.high / step) * step;
  }
  return axis;
}

// Pixel column (0..plotW-1) or cell row (0 at the bottom..rows-1) of a
// value; clamped before it is made an integer.
int binOf(const Axis& axis, double v, int bins) {
  const double at = std::clamp(std::floor(axis.at(v, bins)), 0.0, static_cast<double>(bins - 1));
  return static_cast<int>(at);
}

void ticks(std::string& svg, const Geometry& g, const Axis& axis, bool horizontal) {
  const double step = tickStep(axis.high - axis.low, axis.ticks);
  const int decimals = decimalsFor(step);
  const double first = std::ceil(axis.low / step - 1e-9) * step;
  for (int k = 0;; ++k) {
    const double v = first + k * step;
    if (v > axis.high + step * 1e-9) break;
    const std::string label = number(std::fabs(v) < step * 1e-9 ? 0.0 : v, decimals);
    if (horizontal) {
      const std::string x = number(LEFT + axis.at(v, g.plotW), 1);
      svg += "<line x1='" + x + "' y1='" + std::to_string(TOP + g.plotH) + "' x2='" + x + "' y2='" +
             std::to_string(TOP + g.plotH + 6) + "' stroke='black'/>\n";
      svg += "<text x='" + x + "' y='" + std::to_string(TOP + g.plotH + 22) + "' text-anchor='middle'>" + label +
             "</text>\n";
    } else {
      const double y = TOP + g.plotH - axis.at(v, g.plotH);
      svg += "<line x1='" + std::to_string(LEFT - 6) + "' y1='" + number(y, 1) + "' x2='" + std::to_string(LEFT) +
             "' y2='" + number(y, 1) + "' stroke='black'/>\n";
      svg += "<text x='" + std::to_string(LEFT - 10) + "' y='" + number(y + 4, 1) + "' text-anchor='end'>" +
             label + "</text>\n";
    }
  }
}

// Height in pixels above the frame's bottom of a value on the y axis.
double yPixel(const Geometry& g, const Axis& axis, double v) { return TOP + g.plotH - axis.at(v, g.plotH); }

// Few lines: one stick per column that holds lines,
// from the bottom of the frame up to its strongest line.
std::string sticks(const Geometry& g, const std::vector<double>& tallest, const Axis& yAxis) {
  std::string path;
  for (int column = 0; column < g.plotW; ++column) {
    const double y = tallest[static_cast<size_t>(column)];
    if (y == -INFINITY) continue;
    // Appended piece by piece: g++ 12 at -O3 warns falsely on "M" + text (-Wrestrict).
    path.append("M").append(number(LEFT + column + 0.5, 1)).append(" ");
    path.append(std::to_string(TOP + g.plotH)).append("V").append(number(yPixel(g, yAxis, y), 1));
  }
  return "<path d='" + path + "' stroke='" + STICK_COLOUR + "' stroke-width='1' fill='none'/>\n";
}

double opacityOf(int shade) { return OPACITY_LEAST + (1.0 - OPACITY_LEAST) * shade / (SHADES - 1); }

// Many lines: every cell that holds lines drawn at the opacity of its
// count, one path per opacity, runs of cells of one opacity in a column
// drawn as one rectangle.
std::string density(const Geometry& g, const std::vector<int>& counts, int most) {
  std::array<std::string, SHADES> paths;
  const double scale = std::log(static_cast<double>(most) + 1.0);
  const auto shadeOf = [&](int count) {
    if (count == 0) return -1;
    const int shade = static_cast<int>(std::log(count + 1.0) / scale * SHADES);
    return std::clamp(shade, 0, SHADES - 1);
  };
  const auto cell = [&](int column, int row) {
    return counts[static_cast<size_t>(column) * static_cast<size_t>(g.rows) + static_cast<size_t>(row)];
  };
  for (int column = 0; column < g.plotW; ++column) {
    int row = 0;
    while (row < g.rows) {
      const int shade = shadeOf(cell(column, row));
      int end = row + 1;
      while (end < g.rows && shadeOf(cell(column, end)) == shade) ++end;
      if (shade >= 0) {
        std::string& path = paths[static_cast<size_t>(shade)];
        path.append("M").append(std::to_string(LEFT + column)).append(" ");
        path.append(std::to_string(TOP + g.plotH - end * CELL_H)).append("h1v");
        path.append(std::to_string((end - row) * CELL_H)).append("h-1z");
      }
      row = end;
    }
  }
  std::string svg;
  for (size_t shade = 0; shade < paths.size(); ++shade) {
    if (paths[shade].empty()) continue;
    svg += "<path d='" + paths[shade] + "' fill='" + STICK_COLOUR + "' fill-opacity='" +
           number(opacityOf(static_cast<int>(shade)), 2) + "' stroke='none'/>\n";
  }
  return svg;
}

// The key above the frame's right end: the opacities and the counts they stand for.
std::string densityKey(const Geometry& g, int most) {
  std::string svg;
  constexpr int SWATCH = 14;
  const int x0 = LEFT + g.plotW - SHADES * SWATCH;
  const int y0 = TOP - 22;
  svg += "<text x='" + std::to_string(x0 - 6) + "' y='" + std::to_string(y0 + 11) +
         "' text-anchor='end'>lines per cell (1 px × " + std::to_string(CELL_H) + " px): 1</text>\n";
  for (int shade = 0; shade < SHADES; ++shade) {
    svg += "<rect x='" + std::to_string(x0 + shade * SWATCH) + "' y='" + std::to_string(y0) + "' width='" +
           std::to_string(SWATCH) + "' height='14' fill='" + STICK_COLOUR + "' fill-opacity='" +
           number(opacityOf(shade), 2) + "'/>\n";
  }
  svg += "<text x='" + std::to_string(LEFT + g.plotW + 4) + "' y='" + std::to_string(y0 + 11) + "'>" +
         std::to_string(most) + "</text>\n";
  return svg;
}

// The first pass: how many lines, and the span of each axis.
struct Extent {
  int64_t lines = 0;
  double xLow = INFINITY, xHigh = -INFINITY, yLow = INFINITY, yHigh = -INFINITY;
};

// A line is plotted when both its values are finite and x lies in the range.
bool plotted(const PlotLayout& layout, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  return !layout.rangeGiven || (x >= layout.rangeLow && x <= layout.rangeHigh);
}

Extent extentOf(const PlotLayout& layout, const PlotWalk& walk) {
  Extent e;
  walk([&](double x, double y) {
    if (!plotted(layout, x, y)) return;
    ++e.lines;
    e.xLow = std::min(e.xLow, x);
    e.xHigh = std::max(e.xHigh, x);
    e.yLow = std::min(e.yLow, y);
    e.yHigh = std::max(e.yHigh, y);
  });
  return e;
}

}  // namespace

int64_t writePlot(tio::SystemDoor& door, const PlotLayout& layout, const PlotWalk& walk, const std::string& path) {
  const Geometry g(layout);
  const Extent extent = extentOf(layout, walk);
  if (extent.lines == 0) throw std::runtime_error(layout.rangeGiven ? "no line to plot in --range" : "no line to plot");
  const Axis xAxis = layout.rangeGiven ? Axis{layout.rangeLow, layout.rangeHigh, X_TICKS}
                                     : axisOf(extent.xLow, extent.xHigh, X_TICKS, false);
  const Axis yAxis = axisOf(extent.yLow, extent.yHigh, Y_TICKS, true);

  // The second pass: the strongest line of each column, and with more lines
  // than columns the count of each cell.
  const bool dense = extent.lines > g.plotW / STICKS_PER_COLUMNS;
  std::vector<double> tallest(static_cast<size_t>(g.plotW), -INFINITY);
  std::vector<int> counts(dense ? static_cast<size_t>(g.plotW) * static_cast<size_t>(g.rows) : 0, 0);
  int most = 0;
  walk([&](double x, double y) {
    if (!plotted(layout, x, y)) return;
    const int column = binOf(xAxis, x, g.plotW);
    double& top = tallest[static_cast<size_t>(column)];
    top = std::max(top, y);
    if (dense) {
      const size_t cell = static_cast<size_t>(column) * static_cast<size_t>(g.rows) +
                          static_cast<size_t>(binOf(yAxis, y, g.rows));
      most = std::max(most, ++counts[cell]);
    }
  });
  const std::string picture = dense ? density(g, counts, most) + densityKey(g, most) : sticks(g, tallest, yAxis);
  const std::string title = layout.title.empty() && layout.titleFor ? layout.titleFor(extent.lines) : layout.title;

  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n";
  svg += "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(g.width) + "' height='" +
         std::to_string(g.height) + "' viewBox='0 0 " + std::to_string(g.width) + " " + std::to_string(g.height) +
         "' font-family='sans-serif' font-size='13'>\n";
  svg += "<rect width='100%' height='100%' fill='white'/>\n";
  svg += "<text x='" + std::to_string(g.width / 2) + "' y='20' text-anchor='middle' font-size='15'>" +
         escaped(title) + "</text>\n";
  svg += picture;
  svg += "<rect x='" + std::to_string(LEFT) + "' y='" + std::to_string(TOP) + "' width='" + std::to_string(g.plotW) +
         "' height='" + std::to_string(g.plotH) + "' fill='none' stroke='black'/>\n";
  ticks(svg, g, xAxis, true);
  ticks(svg, g, yAxis, false);
  svg += "<text x='" + std::to_string(LEFT + g.plotW / 2) + "' y='" + std::to_string(g.height - 14) +
         "' text-anchor='middle'>" + escaped(layout.xLabel) + "</text>\n";
  svg += "<text transform='translate(22 " + std::to_string(TOP + g.plotH / 2) +
         ") rotate(-90)' text-anchor='middle'>" + escaped(layout.yLabel) + "</text>\n";
  svg += "</svg>\n";

  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::CreateOrEmpty, tio::CHANNEL_OTHER);
  if (opened.refused()) throw std::runtime_error("cannot write " + path);
  const int fd = static_cast<int>(opened.value);
  const tio::SystemResult written = door.writeWhole(fd, -1, svg.data(), svg.size());
  const tio::SystemResult closed = door.closeFile(fd);
  if (written.refused() || closed.refused()) throw std::runtime_error("cannot write " + path);
  return extent.lines;
}

}  // namespace tiodump
