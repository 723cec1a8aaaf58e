#pragma once
// tiogen: writes a complete synthetic set of unit files into a directory:
//   fort.11  sorted packed line list (16-byte records)
//   fort.12  compact line records: empty, or pre-filled
//   fort.14  full line records: empty, or pre-filled
//   fort.48  level tables, one full-size record
//   fort.93  control record with the window and the grid
// Everything is made up here from a seeded random stream: the same options
// give the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace tiogen {

struct Options {
  std::string dir;
  int64_t lines = 1000000;
  double rangeFirst = 400.0;  // nm, vacuum, wavelength span of the list
  double rangeLast = 800.0;
  double wlbeg = 500.0;  // nm, the control record's window
  double wlend = 505.0;
  int32_t ifvac = 0;
  int32_t linout = 0;
  uint64_t seed = 1;
  int32_t prefill = 0;   // records already in units 12 and 14; NLINES starts there
  int32_t badCodes = 0;  // records of the window given out-of-range codes
  std::vector<int> shortFinal;  // units whose final record is cut short
  bool force = false;           // write over unit files that are not empty
};

struct Summary {
  int64_t lines = 0;
  int64_t linesInWindow = 0;  // codes from IWLBEG to IWLEND
  int32_t badCodes = 0;       // bad records actually placed
  int32_t iwlFirst = 0;       // codes of the first and last line
  int32_t iwlLast = 0;
};

// The control record of one's own window (--control-only): a template's
// record with the window, the grid and the switches given, NLINES 0 and
// LENGTH the grid points across the window; every other byte as the
// template holds it. A field not given keeps the template's value.
struct WindowOptions {
  std::string dir;
  std::string templatePath;
  double wlbeg = 0.0;  // nm
  double wlend = 0.0;
  std::optional<double> resolution;  // RESOLU; RATIO and RATIOLG follow from it
  std::optional<double> ratiolg;     // RATIOLG; RATIO and RESOLU follow from it
  std::optional<int32_t> ifvac;
  std::optional<int32_t> linout;
  bool force = false;  // write over a fort.93 that is not empty
};

// Writes DIR/fort.93 from the options, and an empty fort.12 and fort.14
// where DIR has none, so that the folder is ready to run; makes DIR and its
// parents as needed. Throws std::invalid_argument when tioconv would refuse
// the record (its own checks, the text naming the field), std::runtime_error
// when the template cannot be read or a file written. Returns the record's
// 2848 data bytes.
std::vector<unsigned char> writeWindowControl(tio::SystemDoor& door, const WindowOptions& options);

// The file of a unit in a data set's directory: DIR/ and its default file
// by the unit table (fort.n).
std::string unitFileIn(const std::string& dir, int unit);

// Makes a directory and every missing parent (mkdir -p); throws
// std::runtime_error naming the one that cannot be made.
void makeDirectories(tio::SystemDoor& door, const std::string& path);

// Checks the options; an empty text means they are usable.
std::string checkOptions(const Options& options);

// Writes the set. Throws std::runtime_error on a refused file operation, and,
// before anything is changed, when a unit file in the directory is not empty
// and options.force is not set: a user's outputs are never emptied unasked.
Summary generateDataSet(tio::SystemDoor& door, const Options& options);

}  // namespace tiogen
