#pragma once
// The pieces of tiogen, one file each: level tables, line list, control
// record and pre-filled outputs (the raw file writes they share are
// tools/tiogen_files.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/systemdoor.h"
#include "records/leveltables.h"
#include "tools/tiogen_files.h"
#include "tools/tiogen_options.h"
#include "units/unitfile.h"

namespace tiogen {

// The level tables a data set is made with: the tables as unit 48 holds
// them and tioconv reads them, and the power code of each level's energy as
// LOGCODE1 holds it. About 25 MB: made once per data set, on the heap
// (generateDataSet).
struct GeneratedLevels {
  tio::LevelTables tables;
  uint16_t energyCode[tio::NISOSLOTS][tio::NLEVELS];
};

// Fills the level tables and their energy codes.
void makeLevelTables(uint64_t seed, GeneratedLevels& levels);
// Writes the level tables as the one framed record of unit 48.
void writeLevelTables(tio::SystemDoor& door, const std::string& path, const GeneratedLevels& levels);

// Writes the sorted packed line list, its LOGCODE1 from the energy codes.
Summary writeLineList(tio::SystemDoor& door, const Options& options, const std::string& path, const GeneratedLevels& levels);

// Writes the control record of unit 93 with NLINES = options.prefill into
// the held file, emptied first.
void writeControlFile(const Options& options, tio::UnitFile& control);
// Writes `record` (2848 data bytes) as the one framed record of the held
// control file, emptied first.
void writeControlRecord(tio::UnitFile& control, const unsigned char* record);
// Points of the synthesis grid across the window; 0 when beyond int32.
int32_t gridLength(double wlbeg, double wlend, double ratiolg);
// Empties the held units 12 and 14 and writes options.prefill records into each.
void writeOutputFiles(const Options& options, tio::UnitFile& compactLines, tio::UnitFile& fullLines,
                      const GeneratedLevels& levels);

}  // namespace tiogen
