#pragma once
// The rerun journal: what makes every run all or nothing, so that a pipeline
// can simply run tioconv again after any stop.
//
// It is a small text file beside the control record's real path (every name
// of the same control record finds it), named after it with "-journal"
// added (fort.93-journal by default); its text is units/journalformat.h.
// Right before the first record is appended it is written and forced to the
// disk with its folder, holding what the run starts from. Just before the
// control record is rewritten, a commit line adds what the rewrite makes
// true. Once the rewritten control record is closed, the journal is renamed
// to the note of the last finished run ("-lastrun"), and only then does the
// run exit 0.
//
// So a journal found at the start belongs to a run that did not exit 0: a
// failure, a signal, SIGKILL, a crash, at any moment. The next run undoes it
// before anything else: units 12 and 14 are cut back to their noted lengths,
// NLINES is written back as it was, both forced to the disk, then the
// journal is removed, one line on standard error says so, and the run goes
// on as if the interrupted one had never started. Every step of the undo can
// be repeated, so a stop inside it leaves a journal that the next run takes
// up again. A journal that does not describe this run's files, or that is
// not a regular file of this run's user writable by no one else, is never
// acted on: the run stops with 73, nothing changed. What is done about a
// journal or the note found is decided in recovery/recoveryverdict.h; the
// files themselves are units/journalfile.h.
//
// A journal that cannot be made because its folder may not be written is
// said in one warning line, and the run goes on without one; one that cannot
// be written for any other reason (a full disk, a size limit) stops the run
// with 38 before anything is appended.

#include <cstdint>
#include <string>

#include "console/console.h"
#include "records/controlrecord.h"
#include "recovery/recoveryverdict.h"
#include "run/rununits.h"
#include "units/journalfile.h"
#include "units/journalformat.h"
#include "units/unitfile.h"

namespace tio {

// The journal's two paths, into the run's units, from one resolution of
// unit 93's path.
void resolveJournalPaths(const SystemDoor& door, RunUnits& units);

// Stops with 30 when unit 11, 12, 14 or 48 is the journal or the note of
// the last finished run: the run would write over the one, rename the other
// onto a unit, or read one as its input.
void requireUnitsApartFromJournal(const SystemDoor& door, const RunUnits& units);

// Undoes the run a journal left behind, or a finished run a power loss
// kept only part of, when there is one. Units 12, 14 and 93 are connected
// (and locked for this run), unit 93 can be rewritten, and `control` is its
// record as read. Returns the record as it stands after.
ControlRecord undoInterruptedRun(SystemDoor& door, RunUnits& units, const ControlRecord& control, Console& console);

// This run's journal: open from beginJournal to the end of the run. A run
// that the program ends the moment it is counted leaves the descriptor to
// the process's end; any other end of a run (a stop, or a run made inside a
// test's process, many to a process) closes it here.
struct RunJournal {
  SystemDoor* door = nullptr;  // the one it was made through
  int fd = -1;  // -1: the run goes without one
  std::string path;             // its name, and the name it is renamed to
  std::string finishedRunPath;  // once its run is counted

  RunJournal() = default;
  RunJournal(SystemDoor* madeThrough, int descriptor, std::string journalPath, std::string notePath);
  RunJournal(RunJournal&& other) noexcept;
  RunJournal& operator=(RunJournal&& other) noexcept;
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  ~RunJournal();
};

// Writes the journal of a run that starts from `control` and the present
// ends of units 12 and 14, and forces it and its folder to the disk. Called
// right before the first record is appended.
RunJournal beginJournal(SystemDoor& door, const RunUnits& units, const ControlRecord& control, Console& console);

// What the commit makes true, from the files as they stand: NLINES
// `nlines`, units 12 and 14 as long as they are, their last records, and
// which inputs (unit 11, unit 48 as `levelTables` was found) the run read.
JournalCommit commitOfFiles(const RunUnits& units, const UnitFileState& levelTables, int32_t nlines);

// Adds the commit line. Forced to the disk.
void noteCommit(RunJournal& journal, const JournalCommit& commit);

// Once the rewritten control record is closed the run is counted: the
// journal becomes the note of the last finished run (forced to the disk
// with its folder when `durable`). Its descriptor stays open until the
// journal's end (above).
void endJournal(RunJournal& journal, bool durable, Console& console);

}  // namespace tio
