#include "run/connectunits.h"

#include <utility>

#include "run/finishedrun.h"
#include "run/outputchecks.h"
#include "run/runjournal.h"
#include "units/controlfile.h"
#include "units/leveltablefile.h"
#include "units/unitopen.h"

namespace tio {

namespace {

// Units 11, 12, 14 and 93, in the unit table's order, each checked against
// the ones before it.
void openRunUnits(SystemDoor& door, RunUnits& units) {
  units.lineList = openUnit(door, UNIT_LINE_LIST, units.held());
  units.compactLines = openUnit(door, UNIT_COMPACT_LINES, units.held());
  units.fullLines = openUnit(door, UNIT_FULL_LINES, units.held());
  units.control = openUnit(door, UNIT_CONTROL, units.held());
}

// Only full line records use the level tables: made and loaded once for
// the run, and read by every full record it converts. Without them only
// unit 48's frame is checked. Either way the run notes which file it read.
void prepareLevelTables(SystemDoor& door, FullOutput fullOutput, const RunUnits& units, RunLevelTables& levels) {
  UnitFile levelTables = openUnit(door, UNIT_LEVEL_TABLES, units.held());
  levels.file = levelTables.fileState();
  if (fullOutput == FullOutput::On) {
    levels.tables = newLevelTables(door);
    loadLevelTables(std::move(levelTables), *levels.tables);
  } else {
    checkLevelTables(std::move(levelTables));
  }
}

}  // namespace

ControlRecord connectUnits(SystemDoor& door, RunUnits& units) {
  openRunUnits(door, units);
  resolveJournalPaths(door, units);
  requireUnitsApartFromJournal(door, units);
  const ControlRecord asRead = readControlRecord(units.control);
  checkControlRecord(asRead);
  requireRewritableControl(units.control);
  return asRead;
}

void checkUnitsBeforeAppending(SystemDoor& door, const ControlRecord& control, FullOutput fullOutput, bool appendAgain,
                               const RunUnits& units, RunLevelTables& levels, Console& console) {
  requireSoundLineOutputs(units, control, fullOutput);
  prepareLevelTables(door, fullOutput, units, levels);
  requireCountedLineBuffer(units, control, fullOutput);
  if (!appendAgain) refuseRepeatOfFinishedRun(door, units, levels.file, control, fullOutput, console);
}

}  // namespace tio
