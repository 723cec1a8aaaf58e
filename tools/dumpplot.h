#pragma once
// Spectrum as SVG, log strength against wavelength, inside a frame of
// labelled ticks. Fewer lines than pixel columns: a stick per line (per
// column, its strongest). More: each pixel column's stick drawn light, and
// over it the lines shaded by how many fall in each small cell, so that the
// crowding of a band head shows as well as the strongest lines.

#include <string>
#include <vector>

namespace tiodump {

struct Plot {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::vector<double> x;
  std::vector<double> y;
  void add(double px, double py) {
    x.push_back(px);
    y.push_back(py);
  }
};

// Throws std::runtime_error when the file cannot be written or there is
// nothing to plot.
void writePlot(const Plot& plot, const std::string& path);

}  // namespace tiodump
