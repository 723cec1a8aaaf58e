#include "run/runjournal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "records/controlfile.h"
#include "records/failure.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/systemfiles.h"
#include "records/unitpath.h"
#include "run/console.h"

namespace tio {

namespace {

constexpr const char* JOURNAL_SUFFIX = "-journal";
constexpr const char* JOURNAL_TITLE = "tioconv rerun journal 1";
// The journal is a few hundred bytes; anything longer is not one.
constexpr size_t JOURNAL_MOST_BYTES = 4096;
// The bytes before a unit's noted end that identify it: its last record.
constexpr int64_t TAIL_PRINT_BYTES = static_cast<int64_t>(framedLength(FULL_LINE_LENGTH));

// 64-bit FNV-1a: a fingerprint, not a defence against anyone.
uint64_t fingerprint(const unsigned char* bytes, size_t length, uint64_t hash = 0xcbf29ce484222325ULL) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t textPrint(const std::string& text) {
  return fingerprint(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Every byte of the control record but NLINES, the one field a run changes.
uint64_t controlPrint(const ControlRecord& control) {
  unsigned char bytes[CONTROL_RECORD_LENGTH];
  std::memcpy(bytes, control.bytes, CONTROL_RECORD_LENGTH);
  storeI32(bytes + OFFSET_NLINES, 0);
  return fingerprint(bytes, sizeof bytes);
}

// The last bytes of a unit before `end`: enough to tell its file from another.
uint64_t tailPrint(const UnitFile& file, int64_t end) {
  const int64_t start = end > TAIL_PRINT_BYTES ? end - TAIL_PRINT_BYTES : 0;
  unsigned char bytes[TAIL_PRINT_BYTES];
  const size_t length = static_cast<size_t>(end - start);
  return fingerprint(bytes, file.readBytesAt(start, bytes, length));
}

// A unit as the journal notes it.
struct NotedUnit {
  int unit = 0;
  int regular = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  uint64_t tail = 0;
};

struct JournalNote {
  int32_t NLINES = 0;
  uint64_t controlDevice = 0;
  uint64_t controlInode = 0;
  uint64_t controlFingerprint = 0;
  NotedUnit units[2];
  bool committed = false;
  int32_t committedNLINES = 0;
  int64_t committedLength[2] = {0, 0};
};

NotedUnit noteUnit(const UnitFile& file) {
  const UnitFileState state = file.fileState();
  NotedUnit noted;
  noted.unit = file.unit();
  noted.regular = state.regular ? 1 : 0;
  noted.device = state.device;
  noted.inode = state.inode;
  noted.length = state.length;
  if (state.regular) noted.tail = tailPrint(file, state.length);
  return noted;
}

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// The lines before the begin line's own fingerprint.
std::string beginText(const JournalNote& note) {
  std::ostringstream text;
  text << JOURNAL_TITLE << "\n"
       << "NLINES " << note.NLINES << "\n"
       << "control " << note.controlDevice << " " << note.controlInode << " " << hex(note.controlFingerprint)
       << "\n";
  for (int i = 0; i < 2; ++i) {
    const NotedUnit& unit = note.units[i];
    text << "unit " << unit.unit << " " << unit.regular << " " << unit.device << " " << unit.inode << " "
         << unit.length << " " << hex(unit.tail) << "\n";
  }
  return text.str();
}

std::string commitText(int32_t nlines, int64_t compactLength, int64_t fullLength) {
  return "commit " + std::to_string(nlines) + " " + std::to_string(compactLength) + " " +
         std::to_string(fullLength);
}

// Reads what the journal says; nothing when its begin block is not whole
// (its run stopped while writing it, before it appended anything).
std::optional<JournalNote> parseJournal(const std::string& text) {
  const size_t beginAt = text.find("\nbegin ");
  if (beginAt == std::string::npos) return std::nullopt;
  const std::string body = text.substr(0, beginAt + 1);
  std::istringstream rest(text.substr(beginAt + 1));
  std::string word;
  uint64_t print = 0;
  if (!(rest >> word >> std::hex >> print >> std::dec) || print != textPrint(body)) return std::nullopt;

  JournalNote note;
  std::istringstream lines(body.substr(std::strlen(JOURNAL_TITLE) + 1));
  lines >> word >> note.NLINES >> word >> note.controlDevice >> note.controlInode >> std::hex >>
      note.controlFingerprint >> std::dec;
  for (NotedUnit& unit : note.units) {
    lines >> word >> unit.unit >> unit.regular >> unit.device >> unit.inode >> unit.length >> std::hex >> unit.tail >>
        std::dec;
  }
  if (!lines || body != beginText(note) || note.units[0].unit != UNIT_COMPACT_LINES ||
      note.units[1].unit != UNIT_FULL_LINES) {
    return std::nullopt;
  }

  // A commit line counts only when whole: a torn one was never followed by
  // the rewrite.
  int32_t nlines = 0;
  int64_t lengths[2] = {0, 0};
  if (rest >> word >> nlines >> lengths[0] >> lengths[1] >> std::hex >> print && word == "commit" &&
      print == textPrint(commitText(nlines, lengths[0], lengths[1]))) {
    note.committed = true;
    note.committedNLINES = nlines;
    note.committedLength[0] = lengths[0];
    note.committedLength[1] = lengths[1];
  }
  return note;
}

[[noreturn]] void raiseJournalFailure(int number, int error, const std::string& what) {
  raiseFailure(number, UNIT_CONTROL, error, "rerun journal " + journalPath() + ": " + what);
}

// The journal's text, or nothing when there is none.
std::optional<std::string> readJournal() {
  const std::string path = journalPath();
  if (path.size() > MAX_PATH_LENGTH) return std::nullopt;
  const SystemResult opened = openFile(path, OpenMode::ReadOwn, CHANNEL_JOURNAL);
  if (opened.refused()) {
    if (opened.error == ENOENT || opened.error == ENAMETOOLONG) return std::nullopt;
    if (opened.error == ELOOP) {
      raiseJournalFailure(FAIL_JOURNAL, 0, "is a symbolic link, which tioconv never follows; remove it (rm)");
    }
    raiseJournalFailure(FAIL_READ, opened.error, "cannot be opened");
  }
  const int fd = static_cast<int>(opened.value);
  char bytes[JOURNAL_MOST_BYTES];
  const SystemResult got = readAt(fd, 0, bytes, sizeof bytes);
  closeFile(fd);
  if (got.refused()) raiseJournalFailure(FAIL_READ, got.error, "cannot be read");
  return std::string(bytes, static_cast<size_t>(got.value));
}

void removeJournalFile() {
  const SystemResult removed = removeFile(journalPath(), CHANNEL_JOURNAL);
  if (removed.refused() && removed.error != ENOENT) raiseJournalFailure(FAIL_WRITE, removed.error, "cannot be removed");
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

[[noreturn]] void refuseJournal(const std::string& why) {
  raiseJournalFailure(FAIL_JOURNAL, 0,
                      why + "; it was left by a stopped run on other files: if that run no longer matters, remove "
                            "the journal (rm) and run again");
}

// Why the journal does not describe these files, or an empty text.
std::string mismatchOf(const JournalNote& note, const RunUnits& units, const ControlRecord& control) {
  const UnitFileState controlFile = units.control.fileState();
  if (controlFile.device != note.controlDevice || controlFile.inode != note.controlInode) {
    return "unit 93 is not the file it was written for";
  }
  if (controlPrint(control) != note.controlFingerprint) return "the control record has changed since";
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
    if (note.committed && now.length != note.committedLength[i]) return name + " has changed since its run";
    if (tailPrint(file, noted.length) != noted.tail) return name + " has changed before where its run started";
  }
  const bool countAsNoted = note.committed ? isPartlyRewritten(control.NLINES, note.NLINES, note.committedNLINES)
                                           : control.NLINES == note.NLINES;
  if (!countAsNoted) return "NLINES is " + std::to_string(control.NLINES) + ", which its run never wrote";
  return {};
}

std::string cutText(int unit, int64_t from, int64_t to) {
  if (from == to) return "unit " + std::to_string(unit) + " unchanged";
  return "unit " + std::to_string(unit) + " cut back from " + std::to_string(from) + " to " + std::to_string(to) +
         " bytes";
}

}  // namespace

std::string journalPath() { return unitFilePath(UNIT_CONTROL) + JOURNAL_SUFFIX; }

ControlRecord undoInterruptedRun(RunUnits& units, const ControlRecord& control, Console& console) {
  const std::optional<std::string> text = readJournal();
  if (!text.has_value()) return control;
  const std::string title = std::string(JOURNAL_TITLE) + "\n";
  // A journal cut off within its title (even empty) was being written when
  // its run stopped, before anything was appended: it is incomplete, not
  // someone else's file.
  const bool cutInTitle = text->size() < title.size() && title.compare(0, text->size(), *text) == 0;
  if (text->rfind(title, 0) != 0 && !cutInTitle) {
    raiseJournalFailure(FAIL_JOURNAL, 0, "is not a rerun journal of tioconv; move it out of the way and run again");
  }
  const std::optional<JournalNote> note = parseJournal(*text);
  if (!note.has_value()) {
    removeJournalFile();
    console.diagnosticLine("removed the incomplete rerun journal " + journalPath() +
                        ": its run stopped before it appended anything");
    return control;
  }
  if (const std::string why = mismatchOf(*note, units, control); !why.empty()) refuseJournal(why);

  std::string said;
  for (int i = 0; i < 2; ++i) {
    UnitFile& file = *units.lineOutputs()[i];
    const int64_t length = file.fileState().length;
    if (note->units[i].regular != 0 && length != note->units[i].length) file.cutBack(note->units[i].length);
    said += cutText(file.unit(), length, note->units[i].length) + ", ";
  }
  ControlRecord restored = control;
  if (control.NLINES != note->NLINES) {
    rewriteControlRecord(units.control, control, note->NLINES);
    restored.NLINES = note->NLINES;
    storeI32(restored.bytes + OFFSET_NLINES, note->NLINES);
    said += "NLINES " + std::to_string(control.NLINES) + " written back as " + std::to_string(note->NLINES);
  } else {
    said += "NLINES " + std::to_string(note->NLINES) + " as it was";
  }
  removeJournalFile();
  console.diagnosticLine("undid the run that " + journalPath() + " describes, which did not end: " + said);
  return restored;
}

RunJournal beginJournal(const RunUnits& units, const ControlRecord& control, Console& console) {
  JournalNote note;
  note.NLINES = control.NLINES;
  const UnitFileState controlFile = units.control.fileState();
  note.controlDevice = controlFile.device;
  note.controlInode = controlFile.inode;
  note.controlFingerprint = controlPrint(control);
  for (int i = 0; i < 2; ++i) note.units[i] = noteUnit(*units.lineOutputs()[i]);
  const std::string body = beginText(note);
  const std::string text = body + "begin " + hex(textPrint(body)) + "\n";

  const std::string path = journalPath();
  RunJournal journal;
  int error = ENAMETOOLONG;
  if (path.size() <= MAX_PATH_LENGTH) {
    const SystemResult opened = openFile(path, OpenMode::CreateOwn, CHANNEL_JOURNAL);
    error = opened.error;
    if (!opened.refused()) journal.fd = static_cast<int>(opened.value);
  }
  if (journal.fd >= 0) {
    const SystemResult written = writeWhole(journal.fd, 0, text.data(), text.size());
    const SystemResult synced = written.refused() ? written : syncData(journal.fd);
    if (!synced.refused()) return journal;
    error = synced.error;
    closeFile(journal.fd);
    journal.fd = -1;
    removeFile(path, CHANNEL_JOURNAL);
  }
  // A folder that may not be written, a full disk, a file-size limit: the
  // run goes on as it would without journals, and says what that costs.
  console.diagnosticLine("warning: no rerun journal (" + path + ": " + std::strerror(error) +
                      "): after a stop, a rerun cannot undo this run by itself");
  return journal;
}

void noteCommit(RunJournal& journal, int32_t nlines, int64_t compactLength, int64_t fullLength) {
  if (journal.fd < 0) return;
  const std::string line = commitText(nlines, compactLength, fullLength);
  const std::string text = line + " " + hex(textPrint(line)) + "\n";
  const SystemResult written = writeWhole(journal.fd, -1, text.data(), text.size());
  if (written.refused()) raiseJournalFailure(FAIL_WRITE, written.error, "cannot be written");
  const SystemResult synced = syncData(journal.fd);
  if (synced.refused()) raiseJournalFailure(FAIL_WRITE, synced.error, "cannot be written");
}

void endJournal(RunJournal& journal) {
  if (journal.fd < 0) return;
  // Removed while still open, the journal only loses its name here; its
  // blocks are freed at the last close, which the process's end makes after
  // its status is fixed. Closed first, that freeing (about 0.1 ms on ext4,
  // far more under load) would lie between the removal and the exit, where
  // a kill reports a counted run as stopped.
  removeJournalFile();
}

}  // namespace tio
