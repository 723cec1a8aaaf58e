#include "run/runjournal.h"

#include <cstring>
#include <utility>

#include "console/console.h"
#include "os/systemdoor.h"
#include "records/littleendian.h"
#include "recovery/recoveryinput.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/journalnotes.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tio {

namespace {

// The plan's steps, each one that can be repeated: both units cut back and
// forced to the disk, NLINES written back and forced to the disk; only then,
// with every cut and NLINES on the disk, the journal and the note go.
ControlRecord carryOut(SystemDoor& door, const RecoveryPlan& plan, RunUnits& units, const ControlRecord& control) {
  ControlRecord restored = control;
  if (plan.action == RecoveryAction::Undo) {
    for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
      UnitFile& file = *units.lineOutputs()[i];
      if (!plan.cut[i]) continue;
      if (file.fileState().length != plan.cutTo[i]) file.cutBack(plan.cutTo[i]);
      // A stopped undo may have cut it without forcing the cut to the disk.
      file.forceToDisk();
    }
    restored = withNlines(control, plan.NLINES);
    if (control.NLINES != plan.NLINES) rewriteControlRecord(units.control, restored);
    units.control.forceToDisk();
  }
  if (plan.finishJournal) {
    const int unsynced = renameJournal(door, units.journalPath, units.finishedRunPath, true);
    if (unsynced != 0) raiseFailure(FAIL_WRITE, UNIT_CONTROL, unsynced, "rerun journal " + units.journalPath + ": its rename cannot be forced to the disk");
  }
  if (plan.removeJournal) removeJournal(door, units.journalPath);
  if (plan.removeFinishedRun) removeJournal(door, units.finishedRunPath);
  return restored;
}

}  // namespace

void resolveJournalPaths(const SystemDoor& door, RunUnits& units) {
  const JournalPaths paths = journalPathsOf(door);
  units.journalPath = paths.journal;
  units.finishedRunPath = paths.finishedRun;
}

void requireUnitsApartFromJournal(const SystemDoor& door, const RunUnits& units) {
  const auto clash = [&](const std::string& path) -> std::string {
    if (path == units.journalPath) return "same file as the rerun journal";
    if (path == units.finishedRunPath) return "same file as the note of the last finished run";
    return {};
  };
  for (const UnitFile* file : {&units.lineList, &units.compactLines, &units.fullLines}) {
    const std::string what = clash(door.realPath(unitFilePath(door, file->unit())));
    if (!what.empty()) raiseFileFailure(*file, FAIL_OPEN, 0, what);
  }
  // Unit 48 is opened later, once the control record says what it is read for.
  const std::string levelTables = unitFilePath(door, UNIT_LEVEL_TABLES);
  const std::string what = clash(door.realPath(levelTables));
  if (!what.empty()) raiseFailureOn(levelTables, FAIL_OPEN, UNIT_LEVEL_TABLES, 0, what);
}

ControlRecord undoInterruptedRun(SystemDoor& door, RunUnits& units, const ControlRecord& control, Console& console) {
  const RecoveryInput input =
      readRecoveryInput(door, {units.journalPath, units.finishedRunPath}, units.compactLines, units.fullLines, control);
  const RecoveryPlan plan = judgeRecovery(input);
  if (plan.action == RecoveryAction::Nothing) return control;
  if (plan.action == RecoveryAction::Refuse) raiseFailure(FAIL_JOURNAL, UNIT_CONTROL, 0, plan.line);
  const ControlRecord restored = carryOut(door, plan, units, control);
  if (!plan.line.empty()) console.diagnosticLine(plan.line);
  return restored;
}

RunJournal::RunJournal(SystemDoor* madeThrough, int descriptor, std::string journalPath, std::string notePath)
    : door(madeThrough), fd(descriptor), path(std::move(journalPath)), finishedRunPath(std::move(notePath)) {}

RunJournal::RunJournal(RunJournal&& other) noexcept
    : door(other.door),
      fd(std::exchange(other.fd, -1)),
      path(std::move(other.path)),
      finishedRunPath(std::move(other.finishedRunPath)) {}

RunJournal& RunJournal::operator=(RunJournal&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) door->closeFile(fd);
    door = other.door;
    fd = std::exchange(other.fd, -1);
    path = std::move(other.path);
    finishedRunPath = std::move(other.finishedRunPath);
  }
  return *this;
}

// Closed unreported: the run has ended, and its status says how.
RunJournal::~RunJournal() {
  if (fd >= 0) door->closeFile(fd);
}

RunJournal beginJournal(SystemDoor& door, const RunUnits& units, const ControlRecord& control, Console& console) {
  JournalNote note;
  note.NLINES = control.NLINES;
  const UnitFileState controlFile = units.control.fileState();
  note.controlDevice = controlFile.device;
  note.controlInode = controlFile.inode;
  note.controlFingerprint = controlFingerprint(control);
  note.knowsWindow = true;
  note.WLBEG = control.WLBEG;
  note.WLEND = control.WLEND;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) note.units[i] = noteUnit(*units.lineOutputs()[i]);
  note.previous = previousRunOf(note, readOwnJournal(door, units.finishedRunPath));

  RunJournal journal{&door, -1, units.journalPath, units.finishedRunPath};
  int refusal = 0;
  journal.fd = createJournal(door, journal.path, beginBlockText(note), refusal);
  if (journal.fd < 0) {
    // A folder that may not be written (or a name it cannot hold): the run
    // goes on as it would without journals, and says what that costs.
    console.diagnosticLine("warning: no rerun journal (" + journal.path + ": " + std::strerror(refusal) +
                           "): after a stop, a rerun cannot undo this run by itself");
  }
  return journal;
}

JournalCommit commitOfFiles(const RunUnits& units, const UnitFileState& levelTables, int32_t nlines) {
  JournalCommit commit;
  commit.NLINES = nlines;
  commit.knowsEnd = true;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitFile& file = *units.lineOutputs()[i];
    const UnitFileState state = file.fileState();
    commit.length[i] = state.length;
    commit.tail[i] = state.regular ? tailPrint(file, state.length) : 0;
  }
  static_assert(NOTED_INPUTS == std::array<int, 2>{UNIT_LINE_LIST, UNIT_LEVEL_TABLES});
  commit.inputs[0] = noteInput(UNIT_LINE_LIST, units.lineList.fileState());
  commit.inputs[1] = noteInput(UNIT_LEVEL_TABLES, levelTables);
  return commit;
}

void noteCommit(RunJournal& journal, const JournalCommit& commit) {
  if (journal.fd < 0) return;
  appendToJournal(*journal.door, journal.fd, journal.path, commitLineText(commit));
}

void endJournal(RunJournal& journal, bool durable, Console& console) {
  if (journal.fd < 0) return;
  // Renamed in one step: a stop finds either the journal (and undoes the
  // run) or the note of a finished run, never neither. Still open: its
  // descriptor is closed with the journal, after the count. The run is counted once
  // renamed: a refused sync after can no longer make it a failure.
  const int unsynced = renameJournal(*journal.door, journal.path, journal.finishedRunPath, durable);
  if (unsynced != 0) {
    console.diagnosticLine("warning: the end of the run could not be forced to the disk (" + journal.path + ": " +
                           std::strerror(unsynced) + "): a power loss now may leave its journal to undo it");
  }
}

}  // namespace tio
