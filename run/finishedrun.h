#pragma once
// A finished run is not appended twice. A batch script that runs again
// after its run exited 0 (a requeued job, a resubmitted array task) would
// append the whole window a second time, and the control record would
// count it: the synthesis then sees every line twice.
//
// The note of the last finished run (its journal, renamed when the run was
// counted: run/runjournal.h) says what that run appended and from what. A
// run is its repeat when the note is ours and whole, the control record
// holds the same window and settings (every field but NLINES), NLINES is
// the count the finished run wrote, units 12 and 14 are regular files that
// hold what it left in them (exactly as long, the same records before its
// start and at its end), and units 11 and 48 unchanged since: judged by
// what the files hold, as recovery/recoveryverdict.h says, so that a copied
// folder or a unit replaced by its copy is still known. It would then
// append exactly the records that already end both units, so it is stopped
// with 77 before anything is appended. Anything that differs lets the run
// go: a repeat is only refused when it is certain, and a FIFO or a device,
// which keeps nothing, never makes one.

#include "console/console.h"
#include "records/controlrecord.h"
#include "run/rununits.h"
#include "units/unitfile.h"

namespace tio {

// Stops with 77 when this run repeats the last finished one. `levelTables`
// is unit 48 as the run found it. A note that is not ours is said in a
// warning and not read.
void refuseRepeatOfFinishedRun(SystemDoor& door, const RunUnits& units, const UnitFileState& levelTables, const ControlRecord& control,
                               FullOutput fullOutput, Console& console);

}  // namespace tio
