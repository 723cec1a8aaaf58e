#pragma once
// Connecting and checking the units, the first steps of a run that touch a
// file, in the order their failures are reported. Two calls, around the
// undo of a stopped run (run/runjournal.h): connectUnits before it, on the
// files as found; checkUnitsBeforeAppending after it, on the files as the
// undo left them. Nothing is appended before both have passed.

#include "console/console.h"
#include "records/controlrecord.h"
#include "run/rununits.h"
#include "units/leveltablememory.h"
#include "units/unitfile.h"

namespace tio {

// The level tables a run converts with, and unit 48 as the run found it
// (for the note of a finished run).
struct RunLevelTables {
  // With full records: loaded once, then only read by the conversion.
  OwnedLevelTables tables;
  UnitFileState file{};
};

// Units 11, 12, 14 and 93 opened into `units` in the unit table's order,
// each checked against the ones before it and against the rerun journal's
// place; the control record read, its fields checked, and its file one
// that can be rewritten. Returns the control record as read.
ControlRecord connectUnits(SystemDoor& door, RunUnits& units);

// The checks before the first append, on the control record `control` as
// the undo left it: units 12 and 14 in step with it, unit 48 into `levels`
// (loaded with full records, else only its frame checked), the line buffer
// counted, and, unless `appendAgain`, no repeat of the last finished run.
void checkUnitsBeforeAppending(SystemDoor& door, const ControlRecord& control, FullOutput fullOutput, bool appendAgain,
                               const RunUnits& units,
                               RunLevelTables& levels, Console& console);

}  // namespace tio
