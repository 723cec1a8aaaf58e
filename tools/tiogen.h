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
#include "tools/tiogen_files.h"
#include "tools/tiogen_options.h"

namespace tiogen {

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

// Checks the options; an empty text means they are usable.
std::string checkOptions(const Options& options);

// Writes the set. Throws std::runtime_error on a refused file operation, and,
// before anything is changed, when a unit file in the directory is not empty
// and options.force is not set: a user's outputs are never emptied unasked.
Summary generateDataSet(tio::SystemDoor& door, const Options& options);

}  // namespace tiogen
