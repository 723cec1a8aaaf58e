#pragma once
// The commit, the last step of a run: the point after which the control
// record counts what the run appended, and its journal becomes the note of
// a finished run (run/runjournal.h).
//
// Every unit but the control record is closed first, its refusal reported;
// the journal notes what the rewrite is about to make true; the rewritten
// control record is closed; only then does the journal become the note of a
// finished run. So the run exits 0 exactly when NLINES counts it, and any
// stop before that leaves a journal from which the next run undoes it.
// Durable, the appended records reach the disk before the commit line and
// the rewritten control record before the journal goes: a counted run then
// survives a power loss whole.

#include <cstdint>

#include "console/console.h"
#include "records/controlrecord.h"
#include "run/runjournal.h"
#include "run/rununits.h"
#include "units/linewriter.h"
#include "units/unitfile.h"

namespace tio {

// What the commit closes and notes: the run's units, its line writer (every
// record handed over), its journal, and unit 48 as the run found it.
struct CommittedFiles {
  RunUnits& units;
  LineWriter& writer;
  RunJournal& journal;
  const UnitFileState& levelTablesFile;
};

// Commits a run that started from `control` and leaves unit 12 holding
// `nlines` counted records: the control record is rewritten with them.
void commitRun(const ControlRecord& control, int32_t nlines, bool durable, const CommittedFiles& files,
               Console& console);

}  // namespace tio
