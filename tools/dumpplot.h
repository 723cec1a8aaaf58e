#pragma once
// Stick spectrum as SVG: one vertical line per spectral line from the bottom
// of the plot up to its log strength, against wavelength, labelled axes.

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
