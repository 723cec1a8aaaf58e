#pragma once
// tiodump's views of each kind of file.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dumpfile.h"
#include "tools/dumpplot.h"

namespace tiodump {

// Records first..last, counting from 1, both included.
struct Range {
  int64_t first = 1;
  int64_t last = INT64_MAX;
  bool contains(int64_t n) const { return n >= first && n <= last; }
};

// The synthesis grid of a control record, for placing compact records.
struct Grid {
  bool known = false;
  int32_t IFVAC = 0;  // 1: lines placed at vacuum wavelengths, else air
  double ratiolg = 0.0;
  int32_t IGRIDBEG = 0;
  double WLBEG = 0.0;  // the window, nm
  double WLEND = 0.0;
  // Wavelength (nm) of grid position igrid: exp((igrid + IGRIDBEG - 1) RATIOLG).
  double wavelength(int32_t igrid) const;
};

// The grid of a control file; throws std::runtime_error when the file holds
// no usable control record.
Grid readGrid(tio::SystemDoor& door, const std::string& controlPath);

struct Request {
  Range range;
  bool csv = false;
  bool quiet = false;  // walk and count the records, print nothing
  Grid grid;  // for compact records
};

// What a view found: the file's first fault, and how many whole records
// (levels, for the level tables) it holds before that.
struct Dumped {
  Damage damage;
  int64_t records = 0;
};

// Each prints the selected records.
Dumped dumpControl(const MappedFile& file, const Request& request);
Dumped dumpLineList(const MappedFile& file, const Request& request);
Dumped dumpCompact(const MappedFile& file, const Request& request);
Dumped dumpFull(const MappedFile& file, const Request& request);

// The selected compact or full records as points of a plot: compact records
// at the wavelength of their grid point (IGRID without a grid), log10
// STRENGTH; full records at WLSYN, LOGGF + X2ISO. Up to the first damage.
PlotWalk plotWalk(const MappedFile& file, Kind kind, const Request& request);
Dumped dumpLevels(const MappedFile& file, const Request& request);

}  // namespace tiodump
