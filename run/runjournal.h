#pragma once
// The rerun journal: what makes every run all or nothing, so that a pipeline
// can simply run tioconv again after any stop.
//
// It is a small text file beside the control record, named after it with
// "-journal" added (fort.93-journal by default). Before the first record is
// appended it is written and forced to the disk, holding what the run starts
// from: the control record's NLINES, a fingerprint of the rest of that
// record, and the identity, length and last record of units 12 and 14. Just
// before the control record is rewritten, a commit line adds the NLINES and
// the lengths the rewrite makes true. The journal is removed once the
// rewritten control record is closed, and only then does the run exit 0.
//
// So a journal found at the start belongs to a run that did not exit 0: a
// failure, a signal, SIGKILL, a crash, at any moment. The next run undoes it
// before anything else: units 12 and 14 are cut back to their noted lengths,
// NLINES is written back as it was (even half-rewritten), the journal is
// removed, one line on standard error says so, and the run goes on as if the
// interrupted one had never started. A journal that does not describe this
// run's files is never acted on: the run stops with 73, nothing changed.
//
// A journal that cannot be created because its folder may not be written is
// said in one warning line, and the run goes on without one.

#include <cstdint>
#include <string>

#include "records/controlrecord.h"
#include "run/console.h"
#include "run/rununits.h"

namespace tio {

// The path of the journal that belongs with unit 93.
std::string journalPath();

// Undoes the run a journal left behind, when there is one. Units 12, 14 and
// 93 are connected (and locked for this run), unit 93 can be rewritten, and
// `control` is its record as read. Returns the record as it stands after.
ControlRecord undoInterruptedRun(RunUnits& units, const ControlRecord& control, Console& console);

// This run's journal: open from beginJournal to the end of the process.
struct RunJournal {
  int fd = -1;  // -1: the run goes without one
};

// Writes the journal of a run that starts from `control` and the present
// ends of units 12 and 14, and forces it to the disk. Called before the
// first record is appended.
RunJournal beginJournal(const RunUnits& units, const ControlRecord& control, Console& console);

// Adds the commit line: the control record is about to be rewritten with
// `nlines`, units 12 and 14 having the lengths given. Forced to the disk.
void noteCommit(RunJournal& journal, int32_t nlines, int64_t compactLength, int64_t fullLength);

// Removes the journal once the rewritten control record is closed: the run
// is counted. Its descriptor is left for the process's end to close.
void endJournal(RunJournal& journal);

}  // namespace tio
