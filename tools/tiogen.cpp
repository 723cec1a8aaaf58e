/*
 * Turns one set of options into a folder of unit files that agree with one another. The options
 * are checked first, then what the folder already holds, so that either refusal comes before a
 * lock is taken or a byte written. The level tables made in memory are the shared source: they go
 * to their own file and also supply the line list and the prefilled records. Final records are cut
 * last, on finished files, and only then are the locks given up.
 */
#include "tools/tiogen.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "records/linelist.h"
#include "tools/tiogen_hold.h"
#include "tools/tiogen_parts.h"
#include "units/unittable.h"

namespace tiogen {

namespace {

// The window search cannot count beyond the largest int32 record number.
constexpr int64_t MAX_LINES = INT32_MAX - 1;

// The code itself is thrown away; only whether one exists matters. Zero, negative, infinite and
// NaN values are turned down before wavelengthCode is called.
bool hasCode(double wl) {
  int32_t code = 0;
  return std::isfinite(wl) && wl > 0.0 && tio::wavelengthCode(wl, &code);
}

constexpr int UNITS_WRITTEN[] = {tio::UNIT_LINE_LIST, tio::UNIT_COMPACT_LINES, tio::UNIT_FULL_LINES,
                                 tio::UNIT_LEVEL_TABLES, tio::UNIT_CONTROL};

// The unit files of the directory that hold something, as "fort.12 (9511
// bytes)", comma-separated; empty when there are none.
std::string nonEmptyUnitFiles(const tio::SystemDoor& door, const Options& options) {
  std::string found;
  for (const int unit : UNITS_WRITTEN) {
    // A file that cannot be looked up, such as one not yet made, counts as empty, so a new folder
    // passes.
    const tio::FileIdentity identity = door.pathIdentity(unitFileIn(options.dir, unit), true);
    if (identity.error != 0 || identity.length == 0) continue;
    if (!found.empty()) found += ", ";
    found += std::string(tio::unitRow(unit).defaultFile) + " (" + std::to_string(identity.length) + " bytes)";
  }
  return found;
}

bool isKnownUnit(int unit) { return tio::findUnitRow(unit) != nullptr; }

}  // namespace

std::string checkOptions(const Options& o) {
  if (o.dir.empty()) return "no output directory given";
  if (o.lines < 1 || o.lines > MAX_LINES) return "--lines must be 1.." + std::to_string(MAX_LINES);
  if (!hasCode(o.rangeFirst) || !hasCode(o.rangeLast) || !(o.rangeFirst < o.rangeLast)) {
    return "--range must be two wavelengths in nm, first below last";
  }
  if (!hasCode(o.wlbeg) || !hasCode(o.wlend) || !(o.wlbeg < o.wlend)) {
    return "--window must be two wavelengths in nm, first below last";
  }
  if (o.prefill < 0) return "--prefill must not be negative";
  if (o.badCodes < 0 || o.badCodes > o.lines) return "--bad-codes must be 0..the number of lines";
  for (int unit : o.shortFinal) {
    if (!isKnownUnit(unit)) return "--short-final-record takes a unit: 11, 12, 14, 48 or 93";
    // With prefill 0 both files are left empty, and cutFinalRecord would throw for want of a
    // record only after the whole set had been written.
    if ((unit == tio::UNIT_COMPACT_LINES || unit == tio::UNIT_FULL_LINES) && o.prefill == 0) {
      return "--short-final-record 12 or 14 needs --prefill: an empty file has no final record";
    }
  }
  return {};
}

Summary generateDataSet(tio::SystemDoor& door, const Options& options) {
  const std::string problem = checkOptions(options);
  if (!problem.empty()) throw std::invalid_argument(problem);
  if (!options.force) {
    const std::string nonEmpty = nonEmptyUnitFiles(door, options);
    if (!nonEmpty.empty()) {
      throw std::runtime_error(options.dir + " already holds " + nonEmpty +
                               "; nothing was changed (--force writes over them)");
    }
  }
  // Held until every file is written: no run starts on a half-written folder.
  HeldFolder held = holdFolder(door, options.dir, DATA_SET_HELD_UNITS);
  const std::unique_ptr<GeneratedLevels> levels = std::make_unique<GeneratedLevels>();
  makeLevelTables(options.seed, *levels);
  writeLevelTables(door, unitFileIn(options.dir, tio::UNIT_LEVEL_TABLES), *levels);
  const Summary summary = writeLineList(door, options, unitFileIn(options.dir, tio::UNIT_LINE_LIST), *levels);
  writeControlFile(options, held.control);
  writeOutputFiles(options, held.compactLines, held.fullLines, *levels);
  // A cut finds the final record from the finished file, so it must follow the writers. A unit
  // listed twice is cut twice.
  for (int unit : options.shortFinal) cutFinalRecord(door, unit, unitFileIn(options.dir, unit));
  held.close();
  return summary;
}

}  // namespace tiogen
