/*
 * Compares this run with the journal of the last finished one and stops it when judgeRepeat finds
 * a repeat. The snapshots of both output units, the control record and the state of both inputs go
 * into one RepeatInput; repeatText words the refusal from the note that comes back with the
 * verdict. A warning in the verdict is printed whether or not the run is stopped.
 */
#include "run/finishedrun.h"

#include <string>

#include "records/fullline.h"
#include "records/recordframe.h"
#include "recovery/recoveryverdict.h"
#include "run/runjournal.h"
#include "units/failure.h"
#include "units/journalfile.h"
#include "units/journalnotes.h"

namespace tio {

namespace {

// Called only on a repeat verdict, whose note must hold a commit.
std::string repeatText(const std::string& finishedRunPath, const JournalNote& note, FullOutput fullOutput) {
  const JournalCommit& commit = *note.commit;
  // The note's NLINES is the count before the finished run, the commit's the count after it: 100
  // and 250 give records 101 to 250.
  std::string text = "records " + std::to_string(static_cast<int64_t>(note.NLINES) + 1) + " to " +
                     std::to_string(commit.NLINES) + " of unit 12";
  // Bytes the finished run added to unit 14; with none added, the message leaves that unit out.
  const int64_t fullAppended = commit.length[1] - note.units[1].length;
  if (fullOutput == FullOutput::On && fullAppended > 0) {
    text += " and the last " + std::to_string(fullAppended / static_cast<int64_t>(framedLength(FULL_LINE_LENGTH))) +
            " full records of unit 14";
  }
  return text + " are what the last finished run appended from this window and these files (" + finishedRunPath +
         "); to append them again on purpose, run with TIOCONV_REPEAT=1";
}

}  // namespace

void refuseRepeatOfFinishedRun(SystemDoor& door, const RunUnits& units, const UnitFileState& levelTables, const ControlRecord& control,
                               FullOutput fullOutput, Console& console) {
  RepeatInput input;
  input.finishedRunPath = units.finishedRunPath;
  input.finishedRun = readOwnJournal(door, units.finishedRunPath);
  const FoundJournal none;
  input.units = {snapshotOf(units.compactLines, endsToPrint(none, input.finishedRun, 0)),
                 snapshotOf(units.fullLines, endsToPrint(none, input.finishedRun, 1))};
  input.control = control;
  input.inputs = {units.lineList.fileState(), levelTables};
  const RepeatVerdict verdict = judgeRepeat(input);
  if (!verdict.warning.empty()) console.diagnosticLine(verdict.warning);
  if (verdict.repeat) {
    raiseFileFailure(units.compactLines, FAIL_REPEATED_RUN, 0, repeatText(units.finishedRunPath, verdict.note, fullOutput));
  }
}

}  // namespace tio
