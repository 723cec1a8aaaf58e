#include "run/runjournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/systemdoor.h"
#include "records/littleendian.h"
#include "console/console.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/journalnotes.h"
#include "units/unitpath.h"

namespace tio {

namespace {

constexpr const char* JOURNAL_SUFFIX = "-journal";
constexpr const char* FINISHED_RUN_SUFFIX = "-lastrun";
// The journal is a few hundred bytes; anything longer is not one.
constexpr size_t JOURNAL_MOST_BYTES = 4096;
// Permission bits that let others than the owner write a file.
constexpr uint32_t WRITABLE_BY_OTHERS = 0022;

// The control record's real path: the journal's name is made from it.
std::string realControlPath(const SystemDoor& door) {
  const std::string path = unitFilePath(door, UNIT_CONTROL);
  const std::string real = door.realPath(path);
  return real.empty() ? path : real;
}

[[noreturn]] void raiseJournalFailure(const std::string& journal, int number, int error, const std::string& what) {
  raiseFailure(number, UNIT_CONTROL, error, "rerun journal " + journal + ": " + what);
}

[[noreturn]] void refuseJournal(const std::string& journal, const std::string& why) {
  raiseJournalFailure(journal, FAIL_JOURNAL, 0,
                      why + "; it was left by a stopped run on other files: if that run no longer matters, remove "
                            "the journal (rm) and run again");
}

// Refuses a journal that is not ours to act on; nothing is changed.
[[noreturn]] void refuseUntrustedJournal(const std::string& journal, const std::string& why) {
  raiseJournalFailure(journal, FAIL_JOURNAL, 0,
                      why + "; tioconv acts only on a journal that it wrote as this user: look at it, and if it "
                            "is no run's of yours, move it out of the way and run again");
}

// Why a file found where the journal goes is not trusted, or an empty text.
std::string distrustOf(const SystemDoor& door, const FileIdentity& file) {
  if (file.fifo) return "is a FIFO, not a regular file";
  if (file.socket) return "is a socket, not a regular file";
  if (file.characterDevice) return "is a device, not a regular file";
  if (!file.regular) return "is not a regular file";
  if (file.owner != door.effectiveUser()) {
    return "is owned by user " + std::to_string(file.owner) + ", not by user " + std::to_string(door.effectiveUser()) +
           ", who runs tioconv";
  }
  if ((file.mode & WRITABLE_BY_OTHERS) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
    return std::string("may be written by others than its owner (mode ") + mode + ")";
  }
  return {};
}

void removeJournalFile(SystemDoor& door, const std::string& path) {
  const SystemResult removed = door.removeFile(path, CHANNEL_JOURNAL);
  if (removed.refused() && removed.error != ENOENT) raiseJournalFailure(path, FAIL_WRITE, removed.error, "cannot be removed");
  const SystemResult synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  if (synced.refused()) raiseJournalFailure(path, FAIL_WRITE, synced.error, "its removal cannot be forced to the disk");
}

// Whether each byte of NLINES as found is that byte of `before` or of
// `after`: what a rewrite refused part-way leaves.
bool isPartlyRewritten(int32_t found, int32_t before, int32_t after) {
  unsigned char foundBytes[4];
  unsigned char beforeBytes[4];
  unsigned char afterBytes[4];
  storeI32(foundBytes, found);
  storeI32(beforeBytes, before);
  storeI32(afterBytes, after);
  for (int i = 0; i < 4; ++i) {
    if (foundBytes[i] != beforeBytes[i] && foundBytes[i] != afterBytes[i]) return false;
  }
  return true;
}

// Why the journal does not describe these files, or an empty text. The files
// may stand anywhere on the road the run and its undo take: each unit from
// its noted length (the undo's cut done) up to the length its commit notes
// (or any length, before a commit: the run was appending), with the bytes
// before its noted length unchanged; NLINES as it was, or after a commit
// as the rewrite or the undo's write-back left it.
std::string mismatchOf(const JournalNote& note, const RunUnits& units, const ControlRecord& control) {
  const UnitFileState controlFile = units.control.fileState();
  if (controlFile.device != note.controlDevice || controlFile.inode != note.controlInode) {
    return "unit 93 is not the file it was written for";
  }
  if (controlFingerprint(control) != note.controlFingerprint) return "the control record has changed since";
  for (int i = 0; i < 2; ++i) {
    const UnitFile& file = *units.lineOutputs()[i];
    const NotedUnit& noted = note.units[i];
    const UnitFileState now = file.fileState();
    const std::string name = "unit " + std::to_string(file.unit());
    if ((now.regular ? 1 : 0) != noted.regular || now.device != noted.device || now.inode != noted.inode) {
      return name + " is not the file it was written for";
    }
    if (!now.regular) continue;
    if (now.length < noted.length) return name + " is shorter than when its run started";
    if (note.commit.has_value() && now.length > note.commit->length[i]) {
      return name + " is longer than its run's commit says (" + std::to_string(now.length) + " bytes, not at most " +
             std::to_string(note.commit->length[i]) + ")";
    }
    if (tailPrint(file, noted.length) != noted.tail) return name + " has changed before where its run started";
  }
  const bool countAsNoted = note.commit.has_value()
                                ? isPartlyRewritten(control.NLINES, note.NLINES, note.commit->NLINES)
                                : control.NLINES == note.NLINES;
  if (!countAsNoted) return "NLINES is " + std::to_string(control.NLINES) + ", which its run never wrote";
  return {};
}

std::string cutText(int unit, int64_t from, int64_t to) {
  if (from == to) return "unit " + std::to_string(unit) + " unchanged";
  return "unit " + std::to_string(unit) + " cut back from " + std::to_string(from) + " to " + std::to_string(to) +
         " bytes";
}

// After a commit, what the units held short of what it noted: their ends
// lost, as a crash that came before they reached the disk leaves them (or
// an undo stopped after its first cut).
std::string shortOfCommitText(const JournalNote& note, const RunUnits& units) {
  if (!note.commit.has_value()) return {};
  std::string text;
  for (int i = 0; i < 2; ++i) {
    const int64_t length = units.lineOutputs()[i]->fileState().length;
    if (note.units[i].regular == 0 || length >= note.commit->length[i]) continue;
    text += (text.empty() ? "" : ", ") + std::string("unit ") + std::to_string(note.units[i].unit) + " held " +
            std::to_string(length) + " of the " + std::to_string(note.commit->length[i]) + " bytes";
  }
  return text.empty() ? text : " (" + text + " its commit noted: their ends were lost)";
}

// The undo's steps, each one that can be repeated: both units cut back and
// forced to the disk, NLINES written back and forced to the disk. Says what
// it did.
std::string undoSteps(const JournalNote& note, RunUnits& units, const ControlRecord& control,
                      ControlRecord& restored) {
  std::string said;
  for (int i = 0; i < 2; ++i) {
    UnitFile& file = *units.lineOutputs()[i];
    if (note.units[i].regular == 0) {
      said += "unit " + std::to_string(file.unit()) + " unchanged, ";
      continue;
    }
    const int64_t length = file.fileState().length;
    if (length != note.units[i].length) file.cutBack(note.units[i].length);
    // A stopped undo may have cut it without forcing the cut to the disk.
    file.forceToDisk();
    said += cutText(file.unit(), length, note.units[i].length) + ", ";
  }
  restored = withNlines(control, note.NLINES);
  if (control.NLINES != note.NLINES) {
    rewriteControlRecord(units.control, restored);
    said += "NLINES " + std::to_string(control.NLINES) + " written back as " + std::to_string(note.NLINES);
  } else {
    said += "NLINES " + std::to_string(note.NLINES) + " as it was";
  }
  units.control.forceToDisk();
  return said;
}

}  // namespace

std::string journalPath(const SystemDoor& door) { return realControlPath(door) + JOURNAL_SUFFIX; }

std::string finishedRunPath(const SystemDoor& door) { return realControlPath(door) + FINISHED_RUN_SUFFIX; }

void resolveJournalPaths(const SystemDoor& door, RunUnits& units) {
  const std::string control = realControlPath(door);
  units.journalPath = control + JOURNAL_SUFFIX;
  units.finishedRunPath = control + FINISHED_RUN_SUFFIX;
}

void requireUnitsApartFromJournal(const SystemDoor& door, const RunUnits& units) {
  const std::string& journal = units.journalPath;
  const std::string& finished = units.finishedRunPath;
  for (const UnitFile* file : {&units.lineList, &units.compactLines, &units.fullLines}) {
    const std::string path = door.realPath(unitFilePath(door, file->unit()));
    if (path == journal) raiseFileFailure(*file, FAIL_OPEN, 0, "same file as the rerun journal");
    if (path == finished) raiseFileFailure(*file, FAIL_OPEN, 0, "same file as the note of the last finished run");
  }
}

FoundJournal findJournalFile(SystemDoor& door, const std::string& path) {
  FoundJournal found;
  if (path.size() > MAX_PATH_LENGTH) return found;
  const SystemResult opened = door.openFile(path, OpenMode::ReadOwn, CHANNEL_JOURNAL);
  if (opened.refused()) {
    if (opened.error == ENOENT || opened.error == ENAMETOOLONG) return found;
    found.exists = true;
    if (opened.error == ELOOP) {
      found.distrust = "is a symbolic link, which tioconv never follows";
    } else if (opened.error == ENXIO) {
      found.distrust = "is a socket, not a regular file";
    } else if (opened.error == EACCES) {
      found.distrust = "may not be read by user " + std::to_string(door.effectiveUser()) + ", who runs tioconv";
    } else {
      raiseFailure(FAIL_READ, UNIT_CONTROL, opened.error, "rerun journal " + path + ": cannot be opened");
    }
    return found;
  }
  const int fd = static_cast<int>(opened.value);
  found.exists = true;
  const FileIdentity identity = door.fileIdentity(fd);
  if (identity.error != 0) {
    door.closeFile(fd);
    raiseFailure(FAIL_READ, UNIT_CONTROL, identity.error, "rerun journal " + path + ": cannot be read");
  }
  found.distrust = distrustOf(door, identity);
  if (!found.distrust.empty()) {
    door.closeFile(fd);
    return found;
  }
  char bytes[JOURNAL_MOST_BYTES];
  const SystemResult got = door.readAt(fd, 0, bytes, sizeof bytes);
  door.closeFile(fd);
  if (got.refused()) raiseFailure(FAIL_READ, UNIT_CONTROL, got.error, "rerun journal " + path + ": cannot be read");
  found.text.assign(bytes, static_cast<size_t>(got.value));
  return found;
}

ControlRecord undoInterruptedRun(SystemDoor& door, RunUnits& units, const ControlRecord& control, Console& console) {
  const std::string& journal = units.journalPath;
  const FoundJournal found = findJournalFile(door, journal);
  if (!found.exists) return control;
  if (!found.distrust.empty()) refuseUntrustedJournal(journal, found.distrust);
  const ReadJournal read = readJournalText(found.text);
  switch (read.shape) {
    case JournalShape::Foreign:
      raiseJournalFailure(journal, FAIL_JOURNAL, 0, "is not a rerun journal of tioconv; move it out of the way and run again");
    case JournalShape::Edited:
      refuseUntrustedJournal(journal, "was changed after tioconv wrote it (its text and fingerprints disagree)");
    case JournalShape::CutShort:
      removeJournalFile(door, journal);
      console.diagnosticLine("removed the incomplete rerun journal " + journal +
                             ": its run stopped before it appended anything");
      return control;
    case JournalShape::Whole:
      break;
  }
  const JournalNote& note = read.note;
  if (const std::string why = mismatchOf(note, units, control); !why.empty()) refuseJournal(journal, why);

  const std::string shortOfCommit = shortOfCommitText(note, units);
  ControlRecord restored;
  const std::string said = undoSteps(note, units, control, restored);
  // Only now, with every cut and NLINES on the disk, may the journal go.
  removeJournalFile(door, journal);
  console.diagnosticLine("undid the run that " + journal + " describes, which did not end" + shortOfCommit +
                         ": " + said);
  return restored;
}

RunJournal beginJournal(SystemDoor& door, const RunUnits& units, const ControlRecord& control, Console& console) {
  JournalNote note;
  note.NLINES = control.NLINES;
  const UnitFileState controlFile = units.control.fileState();
  note.controlDevice = controlFile.device;
  note.controlInode = controlFile.inode;
  note.controlFingerprint = controlFingerprint(control);
  for (int i = 0; i < 2; ++i) note.units[i] = noteUnit(*units.lineOutputs()[i]);
  const std::string text = beginBlockText(note);

  const std::string& path = units.journalPath;
  RunJournal journal{&door, -1, path, units.finishedRunPath};
  const SystemResult opened = path.size() <= MAX_PATH_LENGTH ? door.openFile(path, OpenMode::CreateOwn, CHANNEL_JOURNAL)
                                                             : SystemResult{0, ENAMETOOLONG};
  if (opened.refused()) {
    const int error = opened.error;
    // A folder that may not be written (or a name it cannot hold): the run
    // goes on as it would without journals, and says what that costs.
    if (error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG) {
      console.diagnosticLine("warning: no rerun journal (" + path + ": " + std::strerror(error) +
                             "): after a stop, a rerun cannot undo this run by itself");
      return journal;
    }
    raiseJournalFailure(path, FAIL_WRITE, error, "cannot be made, so nothing is appended");
  }
  journal.fd = static_cast<int>(opened.value);
  const SystemResult written = door.writeWhole(journal.fd, 0, text.data(), text.size());
  SystemResult synced = written.refused() ? written : door.syncData(journal.fd);
  if (!synced.refused()) synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  if (synced.refused()) {
    // A full disk, a size limit: nothing is appended without a journal that
    // could undo it.
    door.closeFile(journal.fd);
    door.removeFile(path, CHANNEL_JOURNAL);
    raiseJournalFailure(path, FAIL_WRITE, synced.error, "cannot be written, so nothing is appended");
  }
  return journal;
}

JournalCommit commitOfFiles(const RunUnits& units, const UnitFileState& levelTables, int32_t nlines) {
  JournalCommit commit;
  commit.NLINES = nlines;
  commit.knowsEnd = true;
  for (int i = 0; i < 2; ++i) {
    const UnitFile& file = *units.lineOutputs()[i];
    const UnitFileState state = file.fileState();
    commit.length[i] = state.length;
    commit.tail[i] = state.regular ? tailPrint(file, state.length) : 0;
  }
  commit.inputs[0] = noteInput(UNIT_LINE_LIST, units.lineList.fileState());
  commit.inputs[1] = noteInput(UNIT_LEVEL_TABLES, levelTables);
  return commit;
}

void noteCommit(RunJournal& journal, const JournalCommit& commit) {
  if (journal.fd < 0) return;
  SystemDoor& door = *journal.door;
  const std::string text = commitLineText(commit);
  const SystemResult written = door.writeWhole(journal.fd, -1, text.data(), text.size());
  if (written.refused()) raiseJournalFailure(journal.path, FAIL_WRITE, written.error, "cannot be written");
  const SystemResult synced = door.syncData(journal.fd);
  if (synced.refused()) raiseJournalFailure(journal.path, FAIL_WRITE, synced.error, "cannot be written");
}

void endJournal(RunJournal& journal, bool durable, Console& console) {
  if (journal.fd < 0) return;
  SystemDoor& door = *journal.door;
  // Renamed in one step: a stop finds either the journal (and undoes the
  // run) or the note of a finished run, never neither. Still open, its
  // descriptor is closed by the process's end.
  const std::string& path = journal.path;
  const SystemResult renamed = door.renameFile(path, journal.finishedRunPath, CHANNEL_JOURNAL);
  if (renamed.refused()) raiseJournalFailure(path, FAIL_WRITE, renamed.error, "cannot be renamed to " + journal.finishedRunPath);
  if (!durable) return;
  // The run is counted: a refusal here can no longer make it a failure.
  const SystemResult synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  if (synced.refused()) {
    console.diagnosticLine("warning: the end of the run could not be forced to the disk (" + path + ": " +
                           std::strerror(synced.error) + "): a power loss now may leave its journal to undo it");
  }
}

}  // namespace tio
