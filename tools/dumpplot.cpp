#include "tools/dumpplot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "tools/dumpplotfile.h"

namespace tiodump {

namespace {

constexpr int LEFT = 80;
constexpr int RIGHT = 30;
constexpr int TOP = 56;
constexpr int BOTTOM = 60;
// Labelled ticks on each axis, at 1, 2, 2.5 or 5 times a power of ten: the
// finest such step that gives at most TICKS_MOST; since each step is at most
// twice the one before, that gives at least TICKS_MOST / 2.
constexpr int TICKS_MOST = 10;
// Share of each axis's data span left free inside the frame on either side,
// so that no line sits on the frame.
constexpr double MARGIN = 0.02;
// A stick per line while there are no more lines than pixel columns.
constexpr int LINES_PER_COLUMN_FOR_STICKS = 1;

// The density picture: cells one pixel column wide and CELL_H pixels tall,
// drawn in the stick colour at an opacity by how many lines fall in them,
// on a log scale, in SHADES steps; a cell of one line among cells of many
// is still drawn at OPACITY_LEAST.
constexpr int CELL_H = 2;
constexpr int SHADES = 8;
constexpr double OPACITY_LEAST = 0.3;
constexpr const char* STICK_COLOUR = "#1f4e9c";
constexpr const char* COLUMN_TOP_COLOUR = "#b4c6e4";  // the light stick to a column's strongest line
constexpr int CAP_HALF = 2;                           // a sparse stick's cap: 2 CAP_HALF + 1 px wide
constexpr const char* MARK_COLOUR = "#c0392b";
constexpr int MARK_ROW = 15;  // pixels between the rows of the marks' names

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
  int bottom() const { return TOP + plotH; }
};

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '\'') out += "&apos;";
    else out += c;
  }
  return out;
}

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The fewest decimals that write every multiple of `step` exactly enough.
int decimalsFor(double step) {
  int decimals = 0;
  double scaled = step;
  while (decimals < 12 && std::fabs(scaled - std::round(scaled)) > 1e-6 * scaled) {
    scaled *= 10.0;
    ++decimals;
  }
  return decimals;
}

struct Axis {
  double low, high;
  double step;  // between labelled ticks
  double at(double v, double pixels) const { return (v - low) / (high - low) * pixels; }
};

// Ticks at multiples of `step` from low to high.
int tickCount(double low, double high, double step) {
  return static_cast<int>(std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9)) + 1;
}

// The finest step of 1, 2, 2.5 or 5 times a power of ten giving at most
// TICKS_MOST ticks on low..high (widened to whole steps with `toTicks`).
double tickStep(double low, double high, bool toTicks) {
  const double power = std::pow(10.0, std::floor(std::log10((high - low) / TICKS_MOST)));
  for (double scale = power;; scale *= 10.0) {
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = m * scale;
      const double first = toTicks ? std::floor(low / step) * step : low;
      const double last = toTicks ? std::ceil(high / step) * step : high;
      if (tickCount(first, last, step) <= TICKS_MOST) return step;
    }
  }
}

// The data span low..high widened by MARGIN on each side; with `toTicks`,
// widened further to whole tick steps, so that the frame's ends are
// labelled ticks.
Axis axisOf(double low, double high, bool toTicks) {
  if (high - low < 1e-9 * std::max(1.0, std::fabs(high))) {
    low -= 0.5;
    high += 0.5;
  }
  const double margin = (high - low) * MARGIN;
  Axis axis{low - margin, high + margin, 0.0};
  axis.step = tickStep(axis.low, axis.high, toTicks);
  if (toTicks) {
    axis.low = std::floor(axis.low / axis.step) * axis.step;
    axis.high = std::ceil(axis.high / axis.step) * axis.step;
  }
  return axis;
}

Axis exactAxis(double low, double high) { return {low, high, tickStep(low, high, false)}; }

// Pixel column (0..plotW-1) or cell row (0 at the bottom..rows-1) of a
// value; clamped before it is made an integer.
int binOf(const Axis& axis, double v, int bins) {
  const double at = std::clamp(std::floor(axis.at(v, bins)), 0.0, static_cast<double>(bins - 1));
  return static_cast<int>(at);
}

void ticks(std::string& svg, const Geometry& g, const Axis& axis, bool horizontal) {
  const int decimals = decimalsFor(axis.step);
  const double first = std::ceil(axis.low / axis.step - 1e-9) * axis.step;
  const int count = tickCount(axis.low, axis.high, axis.step);
  for (int k = 0; k < count; ++k) {
    const double v = first + k * axis.step;
    const std::string label = number(std::fabs(v) < axis.step * 1e-9 ? 0.0 : v, decimals);
    if (horizontal) {
      const std::string x = number(LEFT + axis.at(v, g.plotW), 1);
      svg += "<line class='tick-x' x1='" + x + "' y1='" + std::to_string(g.bottom()) + "' x2='" + x + "' y2='" +
             std::to_string(g.bottom() + 6) + "' stroke='black'/>\n";
      svg += "<text class='tick-x' x='" + x + "' y='" + std::to_string(g.bottom() + 22) + "' text-anchor='middle'>" +
             label + "</text>\n";
    } else {
      const std::string y = number(g.bottom() - axis.at(v, g.plotH), 1);
      svg += "<line class='tick-y' x1='" + std::to_string(LEFT - 6) + "' y1='" + y + "' x2='" + std::to_string(LEFT) +
             "' y2='" + y + "' stroke='black'/>\n";
      svg += "<text class='tick-y' x='" + std::to_string(LEFT - 10) + "' y='" +
             number(g.bottom() - axis.at(v, g.plotH) + 4, 1) + "' text-anchor='end'>" + label + "</text>\n";
    }
  }
}

// Height of a value on the y axis as the pixel row of a stick's top: at
// least PLOT_MIN_STICK above the frame's bottom.
double stickTop(const Geometry& g, const Axis& axis, double v) {
  return std::min(g.bottom() - axis.at(v, g.plotH), static_cast<double>(g.bottom() - PLOT_MIN_STICK));
}

// A vertical stick in the middle of a pixel column, 1 px wide.
void appendStick(std::string& path, double x, int bottom, double top) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely on "M" + text (-Wrestrict).
  path.append("M").append(number(x, 1)).append(" ").append(std::to_string(bottom));
  path.append("V").append(number(top, 1));
}

// Few lines: a stick per line from the frame's bottom to its strength, and
// a cap across its top.
std::string sticks(const Geometry& g, const std::vector<std::array<double, 2>>& lines, const Axis& xAxis,
                   const Axis& yAxis) {
  std::string stems;
  std::string caps;
  for (const auto& [x, y] : lines) {
    const double centre = LEFT + binOf(xAxis, x, g.plotW) + 0.5;
    const double top = stickTop(g, yAxis, y);
    appendStick(stems, centre, g.bottom(), top);
    caps.append("M").append(number(centre - CAP_HALF, 1)).append(" ").append(number(top, 1));
    caps.append("h").append(std::to_string(2 * CAP_HALF));
  }
  return "<path class='stick' d='" + stems + "' stroke='" + STICK_COLOUR + "' stroke-width='1' fill='none'/>\n" +
         "<path class='cap' d='" + caps + "' stroke='" + STICK_COLOUR + "' stroke-width='1.5' fill='none'/>\n";
}

// Many lines: a light stick per column that holds lines, up to its strongest.
std::string columnTops(const Geometry& g, const std::vector<double>& tallest, const Axis& yAxis) {
  std::string path;
  for (int column = 0; column < g.plotW; ++column) {
    const double y = tallest[static_cast<size_t>(column)];
    if (y == -INFINITY) continue;
    appendStick(path, LEFT + column + 0.5, g.bottom(), stickTop(g, yAxis, y));
  }
  return "<path class='column-top' d='" + path + "' stroke='" + COLUMN_TOP_COLOUR +
         "' stroke-width='1' fill='none'/>\n";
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
        path.append(std::to_string(g.bottom() - end * CELL_H)).append("h1v");
        path.append(std::to_string((end - row) * CELL_H)).append("h-1z");
      }
      row = end;
    }
  }
  std::string svg;
  for (size_t shade = 0; shade < paths.size(); ++shade) {
    if (paths[shade].empty()) continue;
    svg += "<path class='cell' d='" + paths[shade] + "' fill='" + STICK_COLOUR + "' fill-opacity='" +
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
  svg += "<text class='key' x='" + std::to_string(x0 - 6) + "' y='" + std::to_string(y0 + 11) +
         "' text-anchor='end'>lines per cell (1 px × " + std::to_string(CELL_H) + " px): 1</text>\n";
  for (int shade = 0; shade < SHADES; ++shade) {
    svg += "<rect x='" + std::to_string(x0 + shade * SWATCH) + "' y='" + std::to_string(y0) + "' width='" +
           std::to_string(SWATCH) + "' height='14' fill='" + STICK_COLOUR + "' fill-opacity='" +
           number(opacityOf(shade), 2) + "'/>\n";
  }
  svg += "<text class='key' x='" + std::to_string(LEFT + g.plotW + 4) + "' y='" + std::to_string(y0 + 11) + "'>" +
         std::to_string(most) + "</text>\n";
  return svg;
}

// Each mark a dashed line across the frame with its name and wavelength at
// the top, one row per mark, so that marks a pixel apart stay readable. A
// mark beyond the x axis is named at the frame's edge with an arrow that
// points to where it lies.
std::string marks(const Geometry& g, const Axis& xAxis, const std::vector<PlotMark>& marks) {
  std::string svg;
  const int decimals = std::max(4, decimalsFor(xAxis.step) + 1);
  for (size_t i = 0; i < marks.size(); ++i) {
    const PlotMark& mark = marks[i];
    const std::string name = escaped(mark.name) + " " + number(mark.x, decimals) + " nm";
    const std::string y = std::to_string(TOP + 14 + static_cast<int>(i) * MARK_ROW);
    const std::string text = "<text class='mark' y='" + y + "' fill='" + MARK_COLOUR +
                             "' stroke='white' stroke-width='3' paint-order='stroke' ";
    if (mark.x < xAxis.low || mark.x > xAxis.high) {
      const bool below = mark.x < xAxis.low;
      svg += text + "x='" + std::to_string(below ? LEFT + 4 : LEFT + g.plotW - 4) + "' text-anchor='" +
             (below ? "start'>← " + name : "end'>" + name + " →") + "</text>\n";
      continue;
    }
    const double x = LEFT + binOf(xAxis, mark.x, g.plotW) + 0.5;
    const bool leftward = x > LEFT + g.plotW * 0.75;  // the name on the side with room for it
    svg += "<line class='mark' x1='" + number(x, 1) + "' y1='" + std::to_string(TOP) + "' x2='" + number(x, 1) +
           "' y2='" + std::to_string(g.bottom()) + "' stroke='" + MARK_COLOUR +
           "' stroke-width='1' stroke-dasharray='4 3'/>\n";
    svg += text + "x='" + number(leftward ? x - 4 : x + 4, 1) + "' text-anchor='" + (leftward ? "end" : "start") +
           "'>" + name + "</text>\n";
  }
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

// The second pass: the lines themselves while sparse; else the strongest
// line of each column and the count of each cell.
struct Picture {
  std::vector<std::array<double, 2>> lines;
  std::vector<double> tallest;
  std::vector<int> counts;
  int most = 0;
};

Picture pictureOf(const PlotLayout& layout, const PlotWalk& walk, const Geometry& g, const Axis& xAxis,
                  const Axis& yAxis, bool dense) {
  Picture p;
  p.tallest.assign(dense ? static_cast<size_t>(g.plotW) : 0, -INFINITY);
  p.counts.assign(dense ? static_cast<size_t>(g.plotW) * static_cast<size_t>(g.rows) : 0, 0);
  walk([&](double x, double y) {
    if (!plotted(layout, x, y)) return;
    if (!dense) {
      p.lines.push_back({x, y});
      return;
    }
    const int column = binOf(xAxis, x, g.plotW);
    double& top = p.tallest[static_cast<size_t>(column)];
    top = std::max(top, y);
    const size_t cell = static_cast<size_t>(column) * static_cast<size_t>(g.rows) +
                        static_cast<size_t>(binOf(yAxis, y, g.rows));
    p.most = std::max(p.most, ++p.counts[cell]);
  });
  return p;
}

std::string svgOf(const PlotLayout& layout, const Geometry& g, const std::string& title, const std::string& picture,
                  const Axis& xAxis, const Axis& yAxis) {
  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n";
  svg += "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(g.width) + "' height='" +
         std::to_string(g.height) + "' viewBox='0 0 " + std::to_string(g.width) + " " + std::to_string(g.height) +
         "' font-family='sans-serif' font-size='13'>\n";
  svg += "<rect width='100%' height='100%' fill='white'/>\n";
  svg += "<text class='title' x='" + std::to_string(g.width / 2) + "' y='20' text-anchor='middle' font-size='15'>" +
         escaped(title) + "</text>\n";
  svg += picture;
  svg += marks(g, xAxis, layout.marks);
  svg += "<rect x='" + std::to_string(LEFT) + "' y='" + std::to_string(TOP) + "' width='" + std::to_string(g.plotW) +
         "' height='" + std::to_string(g.plotH) + "' fill='none' stroke='black'/>\n";
  ticks(svg, g, xAxis, true);
  ticks(svg, g, yAxis, false);
  svg += "<text class='x-label' x='" + std::to_string(LEFT + g.plotW / 2) + "' y='" + std::to_string(g.height - 14) +
         "' text-anchor='middle'>" + escaped(layout.xLabel) + "</text>\n";
  svg += "<text class='y-label' transform='translate(22 " + std::to_string(TOP + g.plotH / 2) +
         ") rotate(-90)' text-anchor='middle'>" + escaped(layout.yLabel) + "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace

int64_t writePlot(tio::SystemDoor& door, const PlotLayout& layout, const PlotWalk& walk, const std::string& path) {
  const PictureFormat format = pictureFormatOf(door, path);
  const Geometry g(layout);
  const Extent extent = extentOf(layout, walk);
  if (extent.lines == 0) throw std::runtime_error(layout.rangeGiven ? "no line to plot in --range" : "no line to plot");
  const Axis xAxis =
      layout.rangeGiven ? exactAxis(layout.rangeLow, layout.rangeHigh) : axisOf(extent.xLow, extent.xHigh, false);
  const Axis yAxis = axisOf(extent.yLow, extent.yHigh, true);

  const bool dense = extent.lines > static_cast<int64_t>(g.plotW) * LINES_PER_COLUMN_FOR_STICKS;
  const Picture p = pictureOf(layout, walk, g, xAxis, yAxis, dense);
  const std::string picture = dense ? columnTops(g, p.tallest, yAxis) + density(g, p.counts, p.most) +
                                          densityKey(g, p.most)
                                    : sticks(g, p.lines, xAxis, yAxis);
  const std::string title = layout.title.empty() && layout.titleFor ? layout.titleFor(extent.lines) : layout.title;
  writePicture(door, format, svgOf(layout, g, title, picture, xAxis, yAxis), path);
  return extent.lines;
}

}  // namespace tiodump
