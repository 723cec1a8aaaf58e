#include "tools/dumpplot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tiodump {

namespace {

constexpr int WIDTH = 1000;
constexpr int HEIGHT = 540;
constexpr int LEFT = 80;
constexpr int RIGHT = 30;
constexpr int TOP = 56;
constexpr int BOTTOM = 60;
constexpr int PLOT_W = WIDTH - LEFT - RIGHT;
constexpr int PLOT_H = HEIGHT - TOP - BOTTOM;
constexpr int X_TICKS = 6;  // about as many ticks on each axis
constexpr int Y_TICKS = 8;
// Share of each axis's data span left free inside the frame on either side,
// so that no line sits on the frame.
constexpr double MARGIN = 0.02;

// The density picture: cells one pixel column wide and CELL_H pixels tall,
// shaded by how many lines fall in them, on a log scale, in SHADES steps
// from light to dark.
constexpr int CELL_H = 2;
constexpr int ROWS = PLOT_H / CELL_H;
constexpr int SHADES = 8;
constexpr std::array<const char*, SHADES> SHADE_COLOURS = {"#c9d7ee", "#a9c0e6", "#88a7dc", "#6a8fd0",
                                                           "#4f77c0", "#3760aa", "#234a90", "#12336f"};
constexpr const char* STICK_COLOUR = "#1f4e9c";
constexpr const char* BACKDROP_COLOUR = "#dcdcdc";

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

// The data span widened by MARGIN on each side; with `toTicks`, widened
// further to whole tick steps, so that the frame's ends are labelled ticks.
Axis axisOf(const std::vector<double>& values, int ticks, bool toTicks) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  double low = *lo;
  double high = *hi;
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

// Pixel column (0..PLOT_W-1) or cell row (0 at the bottom..ROWS-1) of a value.
int binOf(const Axis& axis, double v, int bins) {
  const int bin = static_cast<int>(std::floor(axis.at(v, bins)));
  return std::clamp(bin, 0, bins - 1);
}

void ticks(std::string& svg, const Axis& axis, bool horizontal) {
  const double step = tickStep(axis.high - axis.low, axis.ticks);
  const int decimals = decimalsFor(step);
  const double first = std::ceil(axis.low / step - 1e-9) * step;
  for (int k = 0;; ++k) {
    const double v = first + k * step;
    if (v > axis.high + step * 1e-9) break;
    const std::string label = number(std::fabs(v) < step * 1e-9 ? 0.0 : v, decimals);
    if (horizontal) {
      const std::string x = number(LEFT + axis.at(v, PLOT_W), 1);
      svg += "<line x1='" + x + "' y1='" + std::to_string(TOP + PLOT_H) + "' x2='" + x + "' y2='" +
             std::to_string(TOP + PLOT_H + 6) + "' stroke='black'/>\n";
      svg += "<text x='" + x + "' y='" + std::to_string(TOP + PLOT_H + 22) + "' text-anchor='middle'>" + label +
             "</text>\n";
    } else {
      const double y = TOP + PLOT_H - axis.at(v, PLOT_H);
      svg += "<line x1='" + std::to_string(LEFT - 6) + "' y1='" + number(y, 1) + "' x2='" + std::to_string(LEFT) +
             "' y2='" + number(y, 1) + "' stroke='black'/>\n";
      svg += "<text x='" + std::to_string(LEFT - 10) + "' y='" + number(y + 4, 1) + "' text-anchor='end'>" +
             label + "</text>\n";
    }
  }
}

// Height in pixels above the frame's bottom of a value on the y axis.
double yPixel(const Axis& axis, double v) { return TOP + PLOT_H - axis.at(v, PLOT_H); }

// One stick per pixel column, from the bottom of the frame up to its
// strongest line: with fewer lines than columns, the whole picture (a stick
// per line); with more, drawn light behind the density, so that its top
// edge traces the strongest lines.
std::string sticks(const std::vector<double>& tallest, const Axis& yAxis, const char* colour) {
  std::string path;
  for (int column = 0; column < PLOT_W; ++column) {
    const double y = tallest[static_cast<size_t>(column)];
    if (y == -INFINITY) continue;
    // Appended piece by piece: g++ 12 at -O3 warns falsely on "M" + text (-Wrestrict).
    path.append("M").append(number(LEFT + column + 0.5, 1)).append(" ");
    path.append(std::to_string(TOP + PLOT_H)).append("V").append(number(yPixel(yAxis, y), 1));
  }
  return "<path d='" + path + "' stroke='" + colour + "' stroke-width='1' fill='none'/>\n";
}

// Many lines: every cell shaded by its count, one path per shade, runs of
// cells of one shade in a column drawn as one rectangle.
std::string density(const std::vector<int>& counts, int most) {
  std::array<std::string, SHADES> paths;
  const double scale = std::log(static_cast<double>(most) + 1.0);
  const auto shadeOf = [&](int count) {
    if (count == 0) return -1;
    const int shade = static_cast<int>(std::log(count + 1.0) / scale * SHADES);
    return std::clamp(shade, 0, SHADES - 1);
  };
  for (int column = 0; column < PLOT_W; ++column) {
    int row = 0;
    while (row < ROWS) {
      const int shade = shadeOf(counts[static_cast<size_t>(column) * ROWS + static_cast<size_t>(row)]);
      int end = row + 1;
      while (end < ROWS && shadeOf(counts[static_cast<size_t>(column) * ROWS + static_cast<size_t>(end)]) == shade) ++end;
      if (shade >= 0) {
        std::string& path = paths[static_cast<size_t>(shade)];
        path.append("M").append(std::to_string(LEFT + column)).append(" ");
        path.append(std::to_string(TOP + PLOT_H - end * CELL_H)).append("h1v");
        path.append(std::to_string((end - row) * CELL_H)).append("h-1z");
      }
      row = end;
    }
  }
  std::string svg;
  for (size_t shade = 0; shade < paths.size(); ++shade) {
    if (paths[shade].empty()) continue;
    svg += "<path d='" + paths[shade] + "' fill='" + SHADE_COLOURS[shade] + "' stroke='none'/>\n";
  }
  return svg;
}

// The key above the frame's right end: the shades and the counts they stand for.
std::string densityKey(int most) {
  std::string svg;
  constexpr int SWATCH = 14;
  const int x0 = LEFT + PLOT_W - SHADES * SWATCH;
  const int y0 = TOP - 22;
  svg += "<text x='" + std::to_string(x0 - 6) + "' y='" + std::to_string(y0 + 11) +
         "' text-anchor='end'>lines per cell (1 px × " + std::to_string(CELL_H) + " px): 1</text>\n";
  for (int shade = 0; shade < SHADES; ++shade) {
    svg += "<rect x='" + std::to_string(x0 + shade * SWATCH) + "' y='" + std::to_string(y0) + "' width='" +
           std::to_string(SWATCH) + "' height='14' fill='" + SHADE_COLOURS[static_cast<size_t>(shade)] + "'/>\n";
  }
  svg += "<text x='" + std::to_string(LEFT + PLOT_W + 4) + "' y='" + std::to_string(y0 + 11) + "'>" +
         std::to_string(most) + "</text>\n";
  svg += "<rect x='" + std::to_string(LEFT) + "' y='" + std::to_string(y0) + "' width='" + std::to_string(SWATCH) +
         "' height='14' fill='" + BACKDROP_COLOUR + "'/>\n";
  svg += "<text x='" + std::to_string(LEFT + SWATCH + 6) + "' y='" + std::to_string(y0 + 11) +
         "'>up to the strongest line of each pixel column</text>\n";
  return svg;
}

}  // namespace

void writePlot(const Plot& plot, const std::string& path) {
  if (plot.x.empty()) throw std::runtime_error("no line to plot");
  const Axis xAxis = axisOf(plot.x, X_TICKS, false);
  const Axis yAxis = axisOf(plot.y, Y_TICKS, true);

  std::vector<double> tallest(PLOT_W, -INFINITY);
  for (size_t i = 0; i < plot.x.size(); ++i) {
    double& top = tallest[static_cast<size_t>(binOf(xAxis, plot.x[i], PLOT_W))];
    top = std::max(top, plot.y[i]);
  }

  std::string picture;
  if (plot.x.size() < static_cast<size_t>(PLOT_W)) {
    picture = sticks(tallest, yAxis, STICK_COLOUR);
  } else {
    std::vector<int> counts(static_cast<size_t>(PLOT_W) * ROWS, 0);
    int most = 0;
    for (size_t i = 0; i < plot.x.size(); ++i) {
      const size_t cell = static_cast<size_t>(binOf(xAxis, plot.x[i], PLOT_W)) * ROWS +
                          static_cast<size_t>(binOf(yAxis, plot.y[i], ROWS));
      most = std::max(most, ++counts[cell]);
    }
    picture = sticks(tallest, yAxis, BACKDROP_COLOUR) + density(counts, most) + densityKey(most);
  }

  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n";
  svg += "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(WIDTH) + "' height='" +
         std::to_string(HEIGHT) + "' viewBox='0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) +
         "' font-family='sans-serif' font-size='13'>\n";
  svg += "<rect width='100%' height='100%' fill='white'/>\n";
  svg += "<text x='" + std::to_string(WIDTH / 2) + "' y='20' text-anchor='middle' font-size='15'>" +
         escaped(plot.title) + "</text>\n";
  svg += picture;
  svg += "<rect x='" + std::to_string(LEFT) + "' y='" + std::to_string(TOP) + "' width='" + std::to_string(PLOT_W) +
         "' height='" + std::to_string(PLOT_H) + "' fill='none' stroke='black'/>\n";
  ticks(svg, xAxis, true);
  ticks(svg, yAxis, false);
  svg += "<text x='" + std::to_string(LEFT + PLOT_W / 2) + "' y='" + std::to_string(HEIGHT - 14) +
         "' text-anchor='middle'>" + escaped(plot.xLabel) + "</text>\n";
  svg += "<text transform='translate(22 " + std::to_string(TOP + PLOT_H / 2) +
         ") rotate(-90)' text-anchor='middle'>" + escaped(plot.yLabel) + "</text>\n";
  svg += "</svg>\n";

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << svg;
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tiodump
