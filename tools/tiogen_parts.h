#pragma once
// The pieces of tiogen, one file each: level tables, line list, control
// record and pre-filled outputs, and the raw file writes they share.

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/leveltables.h"
#include "tools/tiogen.h"

namespace tiogen {

// Power code of each level's energy, per isotope slot, as LOGCODE1 holds it.
extern uint16_t ENERGY_CODE[tio::NISOSLOTS][tio::NLEVELS];

// Fills the level tables of records/leveltables.h and ENERGY_CODE.
void makeLevelTables(uint64_t seed);
// Writes the level tables as the one framed record of unit 48.
void writeLevelTables(const std::string& path);

// Writes the sorted packed line list; needs ENERGY_CODE.
Summary writeLineList(const Options& options, const std::string& path);

// Writes the control record of unit 93 with NLINES = options.prefill.
void writeControlFile(const Options& options, const std::string& path);
// Creates units 12 and 14, each holding options.prefill records.
void writeOutputFiles(const Options& options, const std::string& compactPath,
                      const std::string& fullPath);

// Cuts the final record of a unit's file short.
void cutFinalRecord(int unit, const std::string& path);

// Raw file writes; a refusal throws std::runtime_error naming the path.
int createFile(const std::string& path);
void writeAll(int fd, const unsigned char* bytes, size_t length, const std::string& path);
void closeFile(int fd, const std::string& path);

}  // namespace tiogen
