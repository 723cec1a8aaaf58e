#include "run/finishedrun.h"

#include <optional>
#include <string>

#include "records/fullline.h"
#include "records/recordframe.h"
#include "run/runjournal.h"
#include "units/failure.h"
#include "units/journalformat.h"

namespace tio {

namespace {

// The note of the last finished run, when there is one that can be read.
std::optional<JournalNote> finishedRunNote(SystemDoor& door, const std::string& path, Console& console) {
  const FoundJournal found = findJournalFile(door, path);
  if (!found.exists) return std::nullopt;
  if (!found.distrust.empty()) {
    console.diagnosticLine("warning: " + path + " " + found.distrust +
                           ": not read, so a repeat of the last finished run is not recognised");
    return std::nullopt;
  }
  const ReadJournal read = readJournalText(found.text);
  if (read.shape != JournalShape::Whole || !read.note.commit.has_value() || !read.note.commit->knowsEnd) {
    console.diagnosticLine("warning: " + path +
                           " is not the note of a finished run: not read, so a repeat of the last finished run is "
                           "not recognised");
    return std::nullopt;
  }
  return read.note;
}

bool sameFiles(const JournalNote& note, const RunUnits& units) {
  const UnitFileState control = units.control.fileState();
  if (control.device != note.controlDevice || control.inode != note.controlInode) return false;
  for (int i = 0; i < 2; ++i) {
    const UnitFileState now = units.lineOutputs()[i]->fileState();
    const NotedUnit& noted = note.units[i];
    if ((now.regular ? 1 : 0) != noted.regular || now.device != noted.device || now.inode != noted.inode) return false;
  }
  return true;
}

std::string repeatText(const std::string& finishedRunPath, const JournalNote& note, FullOutput fullOutput) {
  const JournalCommit& commit = *note.commit;
  std::string text = "records " + std::to_string(static_cast<int64_t>(note.NLINES) + 1) + " to " +
                     std::to_string(commit.NLINES) + " of unit 12";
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
  const std::optional<JournalNote> note = finishedRunNote(door, units.finishedRunPath, console);
  if (!note.has_value() || controlFingerprint(control) != note->controlFingerprint || !sameFiles(*note, units)) {
    return;
  }
  if (!(commitOfFiles(units, levelTables, control.NLINES) == *note->commit)) return;
  raiseFileFailure(units.compactLines, FAIL_REPEATED_RUN, 0, repeatText(units.finishedRunPath, *note, fullOutput));
}

}  // namespace tio
