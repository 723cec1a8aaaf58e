#include "tools/dumpplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tiodump {

namespace {

constexpr int WIDTH = 1000;
constexpr int HEIGHT = 520;
constexpr int LEFT = 80;
constexpr int RIGHT = 30;
constexpr int TOP = 40;
constexpr int BOTTOM = 60;
constexpr int PLOT_W = WIDTH - LEFT - RIGHT;
constexpr int PLOT_H = HEIGHT - TOP - BOTTOM;
constexpr int TICKS = 6;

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

// A tick step of 1, 2 or 5 times a power of ten giving about TICKS ticks.
double tickStep(double span) {
  const double raw = span / TICKS;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

int decimalsFor(double step) { return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step))); }

struct Axis {
  double low, high;
  double at(double v, double pixels) const { return (v - low) / (high - low) * pixels; }
};

Axis spanOf(const std::vector<double>& values, bool roundOut) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  Axis axis{*lo, *hi};
  if (axis.high - axis.low < 1e-12) {
    axis.low -= 0.5;
    axis.high += 0.5;
  }
  if (roundOut) {
    axis.low = std::floor(axis.low);
    axis.high = std::ceil(axis.high);
  }
  return axis;
}

void ticks(std::string& svg, const Axis& axis, bool horizontal) {
  const double step = tickStep(axis.high - axis.low);
  const int decimals = decimalsFor(step);
  for (double v = std::ceil(axis.low / step) * step; v <= axis.high + step * 1e-9; v += step) {
    const std::string label = number(std::fabs(v) < step * 1e-9 ? 0.0 : v, decimals);
    if (horizontal) {
      const double x = LEFT + axis.at(v, PLOT_W);
      svg += "<line x1='" + number(x, 1) + "' y1='" + std::to_string(TOP + PLOT_H) + "' x2='" + number(x, 1) +
             "' y2='" + std::to_string(TOP + PLOT_H + 6) + "' stroke='black'/>\n";
      svg += "<text x='" + number(x, 1) + "' y='" + std::to_string(TOP + PLOT_H + 22) +
             "' text-anchor='middle'>" + label + "</text>\n";
    } else {
      const double y = TOP + PLOT_H - axis.at(v, PLOT_H);
      svg += "<line x1='" + std::to_string(LEFT - 6) + "' y1='" + number(y, 1) + "' x2='" + std::to_string(LEFT) +
             "' y2='" + number(y, 1) + "' stroke='black'/>\n";
      svg += "<text x='" + std::to_string(LEFT - 10) + "' y='" + number(y + 4, 1) + "' text-anchor='end'>" +
             label + "</text>\n";
    }
  }
}

}  // namespace

void writePlot(const Plot& plot, const std::string& path) {
  if (plot.x.empty()) throw std::runtime_error("no line to plot");
  const Axis xAxis = spanOf(plot.x, false);
  const Axis yAxis = spanOf(plot.y, true);

  // One stick per pixel column, as tall as its strongest line: the picture
  // of all the lines, at a size a browser opens at once.
  std::vector<double> tallest(PLOT_W, -INFINITY);
  for (size_t i = 0; i < plot.x.size(); ++i) {
    int column = static_cast<int>(xAxis.at(plot.x[i], PLOT_W - 1) + 0.5);
    column = std::clamp(column, 0, PLOT_W - 1);
    tallest[static_cast<size_t>(column)] = std::max(tallest[static_cast<size_t>(column)], plot.y[i]);
  }
  std::string sticks;
  for (int column = 0; column < PLOT_W; ++column) {
    const double y = tallest[static_cast<size_t>(column)];
    if (y == -INFINITY) continue;
    const double top = TOP + PLOT_H - yAxis.at(y, PLOT_H);
    // Appended piece by piece: g++ 12 at -O3 warns falsely on "M" + text (-Wrestrict).
    sticks.append("M").append(number(LEFT + column + 0.5, 1)).append(" ");
    sticks.append(std::to_string(TOP + PLOT_H)).append("V").append(number(top, 1));
  }

  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n";
  svg += "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(WIDTH) + "' height='" +
         std::to_string(HEIGHT) + "' viewBox='0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) +
         "' font-family='sans-serif' font-size='13'>\n";
  svg += "<rect width='100%' height='100%' fill='white'/>\n";
  svg += "<text x='" + std::to_string(WIDTH / 2) + "' y='24' text-anchor='middle' font-size='15'>" +
         escaped(plot.title) + "</text>\n";
  svg += "<path d='" + sticks + "' stroke='#1f4e9c' stroke-width='1' fill='none'/>\n";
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
