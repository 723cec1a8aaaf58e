#include "recovery/recoveryverdict.h"

#include <cstdio>
#include <optional>

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "records/recordframe.h"

namespace tio {

namespace {

// The framed length of each line output's records, from its row.
constexpr std::array<int64_t, LINE_OUTPUT_COUNT> RECORD_BYTES = [] {
  std::array<int64_t, LINE_OUTPUT_COUNT> bytes{};
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    bytes[i] = static_cast<int64_t>(framedLength(findUnitRow(LINE_OUTPUTS[i])->recordLength));
  }
  return bytes;
}();

// ---- The texts

std::string journalSubject(const std::string& path) { return "rerun journal " + path; }

std::string refusedAsNotOurs(const std::string& path, const std::string& why) {
  return journalSubject(path) + ": " + why +
         "; tioconv acts only on a journal that it wrote as this user: look at it, and if it is no run's of yours, "
         "move it out of the way and run again";
}

std::string refusedAsOtherFiles(const std::string& path, const std::string& why) {
  return journalSubject(path) + ": " + why +
         "; it was left by a stopped run on other files: if that run no longer matters, remove the journal (rm) and "
         "run again";
}

std::string refusedAsNonsense(const std::string& path, const std::string& why) {
  return journalSubject(path) + ": " + why +
         ", which no run of tioconv writes: it is not acted on; look at it, and if it is no run's of yours, move it "
         "out of the way and run again";
}

// A finished run that a power loss kept only part of: its window, where it
// started and ended, and its control record.
struct LostRun {
  bool knowsWindow = false;
  double WLBEG = 0;
  double WLEND = 0;
  int32_t from = 0;
  int32_t to = 0;
  uint64_t controlFingerprint = 0;
};

LostRun lostRunOf(const JournalNote& finished) {
  return {finished.knowsWindow, finished.WLBEG, finished.WLEND, finished.NLINES, finished.commit->NLINES,
          finished.controlFingerprint};
}

// The run before `note`'s, which ended where `note`'s started.
LostRun lostRunBefore(const JournalNote& note) {
  const PreviousRun& previous = *note.previous;
  return {true, previous.WLBEG, previous.WLEND, previous.NLINES, note.NLINES, previous.controlFingerprint};
}

std::string windowText(const LostRun& run) {
  if (!run.knowsWindow) return "its window";
  char text[96];
  std::snprintf(text, sizeof text, "window %.10g to %.10g nm", run.WLBEG, run.WLEND);
  return text;
}

std::string runText(const LostRun& run) {
  return windowText(run) + ", NLINES " + std::to_string(run.from) + " to " + std::to_string(run.to);
}

// What the user does about each lost run: this run converts its window
// again when the control record still holds it; else it is to be run again.
std::string againText(const LostRun& run, uint64_t control, bool named) {
  if (run.controlFingerprint == control) return named ? "this run converts " + windowText(run) + " again" : "this run converts its window again";
  return named ? "run " + windowText(run) + " again" : "run that window again, its lines are no longer in unit 12";
}

std::string lostRunText(const LostRun& run, uint64_t control) {
  return "the last finished run (" + runText(run) + ") is not whole in units 12 and 14, as a power loss before its " +
         "records reached the disk leaves it, and was taken back whole: " + againText(run, control, false);
}

std::string lostRunsText(const LostRun& earlier, const LostRun& later, uint64_t control) {
  return "the last two finished runs (" + runText(earlier) + "; " + runText(later) +
         ") are not whole in units 12 and 14, as a power loss before their records reached the disk leaves them, " +
         "and were taken back whole: " + againText(earlier, control, true) + ", " + againText(later, control, true);
}

std::string cutText(int unit, int64_t from, int64_t to) {
  if (from == to) return "unit " + std::to_string(unit) + " unchanged";
  return "unit " + std::to_string(unit) + " cut back from " + std::to_string(from) + " to " + std::to_string(to) +
         " bytes";
}

// What the plan does, as the run's line says it.
std::string planText(const RecoveryPlan& plan, const RecoveryInput& input) {
  std::string said;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    said += (plan.cut[i] ? cutText(unit.unit, unit.length, plan.cutTo[i]) : "unit " + std::to_string(unit.unit) + " unchanged") + ", ";
  }
  const int32_t found = input.control.NLINES;
  if (found != plan.NLINES) {
    return said + "NLINES " + std::to_string(found) + " written back as " + std::to_string(plan.NLINES);
  }
  return said + "NLINES " + std::to_string(plan.NLINES) + " as it was";
}

// ---- What a journal's numbers may be

// Why the numbers of a note are none a run writes, or an empty text. A run
// begins only on units in step (NLINES counting unit 12's whole records,
// unit 14 on whole records when it is written) and appends one record to
// each per line.
std::string nonsenseOf(const JournalNote& note, FullOutput fullOutput) {
  if (note.NLINES < 0) return "its NLINES is " + std::to_string(note.NLINES);
  const NotedUnit& compact = note.units[0];
  const NotedUnit& full = note.units[1];
  for (const NotedUnit& unit : note.units) {
    if (unit.regular == 0 && unit.length != 0) return "unit " + std::to_string(unit.unit) + " is no regular file but has a length";
  }
  if (compact.regular != 0 && compact.length != int64_t{note.NLINES} * RECORD_BYTES[0]) {
    return "unit 12's length " + std::to_string(compact.length) + " is not NLINES " + std::to_string(note.NLINES) +
           " whole records";
  }
  if (full.regular != 0 && fullOutput == FullOutput::On && full.length % RECORD_BYTES[1] != 0) {
    return "unit 14's length " + std::to_string(full.length) + " is not a whole number of records";
  }
  if (note.previous.has_value()) {
    const PreviousRun& previous = *note.previous;
    if (previous.NLINES < 0 || previous.NLINES > note.NLINES) {
      return "the previous run's NLINES " + std::to_string(previous.NLINES) + " is not between 0 and its start's";
    }
    for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
      if (previous.length[i] > note.units[i].length) return "the previous run's lengths pass its start's";
    }
    if (compact.regular != 0 && previous.length[0] != int64_t{previous.NLINES} * RECORD_BYTES[0]) {
      return "the previous run's unit 12 length is not its NLINES in whole records";
    }
  }
  if (!note.commit.has_value()) return {};
  const JournalCommit& commit = *note.commit;
  if (commit.NLINES < note.NLINES) {
    return "its commit's NLINES " + std::to_string(commit.NLINES) + " is below its start's " + std::to_string(note.NLINES);
  }
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    if (commit.length[i] < note.units[i].length) {
      return "unit " + std::to_string(note.units[i].unit) + " is shorter at its commit than at its start";
    }
    if (note.units[i].regular == 0 && commit.length[i] != 0) {
      return "unit " + std::to_string(note.units[i].unit) + " is no regular file but has a length";
    }
  }
  const int64_t lines = int64_t{commit.NLINES} - note.NLINES;
  if (compact.regular != 0 && commit.length[0] - compact.length != lines * RECORD_BYTES[0]) {
    return "unit 12's length at its commit (" + std::to_string(commit.length[0]) + " bytes) does not hold NLINES " +
           std::to_string(commit.NLINES) + " whole records";
  }
  const int64_t fullAppended = commit.length[1] - full.length;
  if (full.regular != 0 && fullAppended != 0 && fullAppended != lines * RECORD_BYTES[1]) {
    return "unit 14's length at its commit (" + std::to_string(commit.length[1]) + " bytes) does not agree with its " +
           std::to_string(lines) + " lines";
  }
  return {};
}

// ---- Where the files stand against a note

// Whether each byte of NLINES as found is that byte of `before` or of
// `after`: what a rewrite refused part-way (or torn by a power loss) leaves.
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

// NLINES as the note's run and its undo may leave it.
bool countOnRoad(const JournalNote& note, int32_t found) {
  return note.commit.has_value() ? isPartlyRewritten(found, note.NLINES, note.commit->NLINES) : found == note.NLINES;
}

// Whether the unit holds what it held where the note's run started.
bool holdsStart(const UnitSnapshot& unit, const NotedUnit& noted) {
  return unit.length >= noted.length && unit.printBefore(noted.length) == noted.tail;
}

// Whether the unit holds what it held where the run before the note's
// started.
bool holdsPreviousStart(const UnitSnapshot& unit, const PreviousRun& previous, int i) {
  return unit.length >= previous.length[i] && unit.printBefore(previous.length[i]) == previous.tail[i];
}

// Why the journal does not describe these files, or an empty text. The files
// may stand anywhere on the road the run and its undo take: each unit from
// its noted length (the undo's cut done) up to the length its commit notes
// (or any length, before a commit: the run was appending), with the records
// before its noted length unchanged; NLINES as it was, or after a commit
// as the rewrite or the undo's write-back left it.
std::string mismatchOf(const JournalNote& note, const RecoveryInput& input, bool windowMayDiffer = false) {
  if (!windowMayDiffer && controlFingerprint(input.control) != note.controlFingerprint) {
    return "the control record has changed since";
  }
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    const NotedUnit& noted = note.units[i];
    const std::string name = "unit " + std::to_string(unit.unit);
    if ((unit.regular ? 1 : 0) != noted.regular) return name + " is not the file it was written for";
    if (!unit.regular) continue;
    if (unit.length < noted.length) return name + " is shorter than when its run started";
    if (note.commit.has_value() && unit.length > note.commit->length[i]) {
      return name + " is longer than its run's commit says (" + std::to_string(unit.length) + " bytes, not at most " +
             std::to_string(note.commit->length[i]) + ")";
    }
    if (unit.printBefore(noted.length) != noted.tail) return name + " has changed before where its run started";
  }
  if (!countOnRoad(note, input.control.NLINES)) {
    return "NLINES is " + std::to_string(input.control.NLINES) + ", which its run never wrote";
  }
  return {};
}

// After a commit, what the units held short of what it noted: their ends
// lost, as a crash that came before they reached the disk leaves them (or
// an undo stopped after its first cut).
std::string shortOfCommitText(const JournalNote& note, const RecoveryInput& input) {
  if (!note.commit.has_value()) return {};
  std::string text;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const int64_t length = input.units[i].length;
    if (note.units[i].regular == 0 || length >= note.commit->length[i]) continue;
    text += (text.empty() ? "" : ", ") + std::string("unit ") + std::to_string(note.units[i].unit) + " held " +
            std::to_string(length) + " of the " + std::to_string(note.commit->length[i]) + " bytes";
  }
  return text.empty() ? text : " (" + text + " its commit noted: their ends were lost)";
}

// The plan that takes every unit back to where the note's run started.
RecoveryPlan undoTo(const JournalNote& note) {
  RecoveryPlan plan;
  plan.action = RecoveryAction::Undo;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    plan.cut[i] = note.units[i].regular != 0;
    plan.cutTo[i] = note.units[i].length;
  }
  plan.NLINES = note.NLINES;
  return plan;
}

// The plan that takes every unit back to where the run before the note's
// started.
RecoveryPlan undoToPrevious(const JournalNote& note) {
  RecoveryPlan plan;
  plan.action = RecoveryAction::Undo;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    plan.cut[i] = note.units[i].regular != 0;
    plan.cutTo[i] = note.previous->length[i];
  }
  plan.NLINES = note.previous->NLINES;
  return plan;
}

// Whether a unit lost part of what the finished run's commit says it held:
// shorter, or ending in other bytes (zeros where the last write should be).
bool lostEnd(const UnitSnapshot& unit, const JournalCommit& commit, int i) {
  if (unit.length < commit.length[i]) return true;
  return commit.knowsEnd && unit.printBefore(commit.length[i]) != commit.tail[i];
}

// Whether the finished run's records stand between its start and its end,
// unchanged before its start, not all there, and nothing after it, with
// something of it left to take back. A folder back where the run started
// (NLINES as well) holds nothing of it: as a power loss that kept none of
// it leaves the folder, or a user who set it back by hand; the next run
// simply starts from there.
bool finishedRunCutShort(const JournalNote& finished, const RecoveryInput& input) {
  bool lost = false;
  bool somethingLeft = input.control.NLINES != finished.NLINES;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    const NotedUnit& noted = finished.units[i];
    if ((unit.regular ? 1 : 0) != noted.regular) return false;
    if (!unit.regular) continue;
    if (!holdsStart(unit, noted) || unit.length > finished.commit->length[i]) return false;
    lost = lost || lostEnd(unit, *finished.commit, i);
    somethingLeft = somethingLeft || unit.length > noted.length;
  }
  // Its records whole but NLINES not as it wrote it: the rewrite was lost.
  lost = lost || input.control.NLINES != finished.commit->NLINES;
  return lost && somethingLeft;
}

// Whether a power loss took the records of the finished run and of the one
// before it: the files hold that one's start, not all of the run's own, and
// nothing past the finished run's end, with something left to take back.
bool finishedRunsCutShort(const JournalNote& finished, const RecoveryInput& input) {
  if (!finished.previous.has_value()) return false;
  const PreviousRun& previous = *finished.previous;
  bool somethingLeft = input.control.NLINES != previous.NLINES;
  bool startLost = false;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    if ((unit.regular ? 1 : 0) != finished.units[i].regular) return false;
    if (!unit.regular) continue;
    if (!holdsPreviousStart(unit, previous, i) || unit.length > finished.commit->length[i]) return false;
    somethingLeft = somethingLeft || unit.length > previous.length[i];
    startLost = startLost || !holdsStart(unit, finished.units[i]);
  }
  const int32_t found = input.control.NLINES;
  if (!countOnRoad(finished, found) && found != previous.NLINES) return false;
  return startLost && somethingLeft;
}

// The note of the last finished run, when it is ours and whole.
std::optional<JournalNote> finishedNote(const FoundJournal& found) {
  if (!found.exists || !found.distrust.empty()) return std::nullopt;
  const ReadJournal read = readJournalText(found.text);
  if (read.shape != JournalShape::Whole || !read.note.commit.has_value()) return std::nullopt;
  return read.note;
}

// Whether the journal's run started exactly where the finished one ended.
bool startsWhereEnded(const JournalNote& journal, const JournalNote& finished) {
  const JournalCommit& commit = *finished.commit;
  if (journal.NLINES != commit.NLINES) return false;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const NotedUnit& unit = journal.units[i];
    if (unit.regular != finished.units[i].regular || unit.length != commit.length[i]) return false;
    if (commit.knowsEnd && unit.regular != 0 && unit.tail != commit.tail[i]) return false;
  }
  return true;
}

// A stopped run whose start a power loss took with the finished run before
// it: both are undone, back to the finished run's start, which the
// journal notes as its previous run (a journal of an earlier version: the
// note of the finished run, when it ended where the journal's run started).
std::optional<RecoveryPlan> undoAcrossLostRun(const JournalNote& journal, const RecoveryInput& input) {
  JournalNote chained = journal;
  std::optional<LostRun> lost;
  if (journal.previous.has_value()) {
    lost = lostRunBefore(journal);
  } else if (const std::optional<JournalNote> finished = finishedNote(input.finishedRun);
             finished.has_value() && startsWhereEnded(journal, *finished) &&
             nonsenseOf(*finished, fullOutputOf(input.control)).empty()) {
    chained.previous = PreviousRun{finished->NLINES,
                                   {finished->units[0].length, finished->units[1].length},
                                   {finished->units[0].tail, finished->units[1].tail},
                                   finished->controlFingerprint,
                                   finished->WLBEG,
                                   finished->WLEND};
    lost = lostRunOf(*finished);
  }
  if (!lost.has_value()) return std::nullopt;
  const PreviousRun& previous = *chained.previous;
  // The control record as the stopped run found it, or as the finished one
  // left it where the change of window between them was lost too.
  const uint64_t control = controlFingerprint(input.control);
  if (control != journal.controlFingerprint && control != previous.controlFingerprint) return std::nullopt;
  const int32_t found = input.control.NLINES;
  if (!countOnRoad(journal, found) && found != previous.NLINES) return std::nullopt;
  bool startLost = false;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    if ((unit.regular ? 1 : 0) != journal.units[i].regular) return std::nullopt;
    if (!unit.regular) continue;
    if (!holdsPreviousStart(unit, previous, i)) return std::nullopt;
    if (journal.commit.has_value() && unit.length > journal.commit->length[i]) return std::nullopt;
    startLost = startLost || !holdsStart(unit, journal.units[i]);
  }
  // Only a start that is gone is a power loss's doing.
  if (!startLost) return std::nullopt;
  RecoveryPlan plan = undoToPrevious(chained);
  plan.removeJournal = true;
  plan.removeFinishedRun = input.finishedRun.exists && input.finishedRun.regular && input.finishedRun.distrust.empty();
  plan.line = "undid the run that " + input.journalPath + " describes, which did not end, and " +
              lostRunText(*lost, control) + ": " + planText(plan, input);
  plan.subject = journalSubject(input.journalPath);
  plan.prediction = ": a run on these files stopped before it ended, and a power loss took records of the finished run "
                    "before it; rerun tioconv, which undoes both, back to where the finished one started";
  return plan;
}

// A committed run whose journal a power loss kept (its rename to the note
// undone) after the folder moved on to another window, NLINES left as the
// run wrote it: kept as the finished run it was when its records are all
// there, else taken back whole and named.
std::optional<RecoveryPlan> committedBeforeMovingOn(const JournalNote& note, const RecoveryInput& input) {
  if (!note.commit.has_value() || !note.commit->knowsEnd || input.control.NLINES != note.commit->NLINES) return std::nullopt;
  if (!mismatchOf(note, input, true).empty()) return std::nullopt;
  bool whole = true;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) whole = whole && (!input.units[i].regular || !lostEnd(input.units[i], *note.commit, i));
  RecoveryPlan plan;
  plan.subject = journalSubject(input.journalPath);
  if (whole) {
    plan.action = RecoveryAction::RemoveJournal;
    plan.finishJournal = true;
    plan.line = "the run that " + input.journalPath + " describes had ended (" + runText(lostRunOf(note)) +
                "), its records all there: kept as the last finished run";
    plan.prediction = ": its run ended and its records are all there; rerun tioconv, which keeps it as the last finished run";
    return plan;
  }
  plan = undoTo(note);
  plan.removeJournal = true;
  plan.subject = journalSubject(input.journalPath);
  plan.line = lostRunText(lostRunOf(note), controlFingerprint(input.control)) + ": " + planText(plan, input);
  plan.prediction = ": a power loss kept only part of the records of its run; rerun tioconv, which takes it back whole first";
  return plan;
}

RecoveryPlan refusal(const std::string& path, const std::string& detail, const std::string& prediction) {
  RecoveryPlan plan;
  plan.action = RecoveryAction::Refuse;
  plan.line = detail;
  plan.subject = journalSubject(path);
  plan.prediction = prediction;
  return plan;
}

constexpr const char* LOOK_AT_IT = "; look at it, and if it is no run's of yours, move it out of the way";

std::optional<RecoveryPlan> journalAlone(const std::string& path, const FoundJournal& journal, const ReadJournal& read) {
  if (!journal.distrust.empty()) {
    return refusal(path, refusedAsNotOurs(path, journal.distrust),
                   " " + journal.distrust + ": a rerun of tioconv refuses it (73)" + LOOK_AT_IT);
  }
  switch (read.shape) {
    case JournalShape::Foreign:
      return refusal(path, journalSubject(path) + ": is not a rerun journal of tioconv; move it out of the way and run again",
                     " is not a rerun journal of tioconv: a rerun refuses it (73); move it out of the way");
    case JournalShape::Edited:
      return refusal(path, refusedAsNotOurs(path, "was changed after tioconv wrote it (its text and fingerprints disagree)"),
                     std::string(" was changed after tioconv wrote it: a rerun of tioconv refuses it (73)") + LOOK_AT_IT);
    case JournalShape::CutShort: {
      RecoveryPlan plan;
      plan.action = RecoveryAction::RemoveJournal;
      plan.removeJournal = true;
      plan.line = "removed the incomplete rerun journal " + path + ": its run stopped before it appended anything";
      plan.subject = journalSubject(path);
      plan.prediction = " was cut short while being written: its run appended nothing; rerun tioconv, which removes it";
      return plan;
    }
    case JournalShape::Whole:
      break;
  }
  return std::nullopt;
}

RecoveryPlan judgeJournal(const RecoveryInput& input) {
  const std::string& path = input.journalPath;
  const ReadJournal read = readJournalText(input.journal.text);
  if (std::optional<RecoveryPlan> alone = journalAlone(path, input.journal, read)) return *alone;
  const JournalNote& note = read.note;
  if (const std::string why = nonsenseOf(note, fullOutputOf(input.control)); !why.empty()) {
    return refusal(path, refusedAsNonsense(path, why), ": " + why + ", which no run writes: a rerun of tioconv refuses it (73)" + LOOK_AT_IT);
  }
  if (const std::string why = mismatchOf(note, input); !why.empty()) {
    if (std::optional<RecoveryPlan> across = undoAcrossLostRun(note, input)) return *across;
    if (std::optional<RecoveryPlan> movedOn = committedBeforeMovingOn(note, input)) return *movedOn;
    return refusal(path, refusedAsOtherFiles(path, why),
                   ": " + why + ": a rerun of tioconv refuses it (73); it was left by a stopped run on other files: if "
                                "that run no longer matters, remove the journal (rm)");
  }
  RecoveryPlan plan = undoTo(note);
  plan.removeJournal = true;
  plan.line = "undid the run that " + path + " describes, which did not end" + shortOfCommitText(note, input) + ": " +
              planText(plan, input);
  plan.subject = journalSubject(path);
  plan.prediction = ": a run on these files stopped before it ended; rerun tioconv, which undoes the stopped run first";
  return plan;
}

// No journal: the finished run is taken back whole when a power loss kept
// only part of what it appended.
RecoveryPlan judgeFinishedRun(const RecoveryInput& input) {
  const std::string& path = input.finishedRunPath;
  if (input.finishedRun.exists && !input.finishedRun.regular) {
    RecoveryPlan plan = refusal(path, "note of the last finished run " + path + ": " + input.finishedRun.distrust +
                                          "; a run could not end by renaming its journal to it: move it out of the way "
                                          "and run again",
                                " " + input.finishedRun.distrust + ": a run refuses it (73) before it converts anything; move it out of the way");
    plan.subject = "note of the last finished run " + path;
    return plan;
  }
  const std::optional<JournalNote> finished = finishedNote(input.finishedRun);
  if (!finished.has_value() || !nonsenseOf(*finished, fullOutputOf(input.control)).empty()) return {};
  const uint64_t control = controlFingerprint(input.control);
  RecoveryPlan plan;
  if (countOnRoad(*finished, input.control.NLINES) && finishedRunCutShort(*finished, input)) {
    plan = undoTo(*finished);
    plan.line = lostRunText(lostRunOf(*finished), control);
  } else if (finishedRunsCutShort(*finished, input)) {
    plan = undoToPrevious(*finished);
    plan.line = lostRunsText(lostRunBefore(*finished), lostRunOf(*finished), control);
  } else {
    return {};
  }
  plan.removeFinishedRun = true;
  plan.line += ": " + planText(plan, input);
  plan.subject = "note of the last finished run " + path;
  plan.prediction = ": a power loss kept only part of the records of that run; rerun tioconv, which takes it back whole "
                    "first";
  return plan;
}

// ---- The repeat of a finished run

// An input file as the finished run read it: the same length and
// modification time (a copy keeps both), and where it is the same file the
// same change time, which no one can set by hand.
bool sameInput(const NotedInput& noted, const UnitFileState& now) {
  if (noted.length != now.length || noted.modifiedNs != now.modifiedNs) return false;
  const bool sameFile = noted.device == now.device && noted.inode == now.inode;
  return !sameFile || noted.changedNs == now.changedNs;
}

// Whether units 12 and 14 keep exactly what the finished run left in them.
bool keepsFinishedRun(const JournalNote& note, const RepeatInput& input) {
  const JournalCommit& commit = *note.commit;
  if (!input.units[0].regular) return false;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    const UnitSnapshot& unit = input.units[i];
    const NotedUnit& noted = note.units[i];
    if (!unit.regular) {
      // Nothing written to it, so nothing that a second run would double.
      if (i == 0 || fullOutputOf(input.control) == FullOutput::On || noted.regular != 0) return false;
      continue;
    }
    if (noted.regular == 0 || unit.length != commit.length[i] || !holdsStart(unit, noted)) return false;
    if (unit.printBefore(commit.length[i]) != commit.tail[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<int64_t> endsToPrint(const FoundJournal& journal, const FoundJournal& finishedRun, int index) {
  std::vector<int64_t> ends;
  for (const FoundJournal* found : {&journal, &finishedRun}) {
    if (!found->exists || !found->distrust.empty()) continue;
    const ReadJournal read = readJournalText(found->text);
    if (read.shape != JournalShape::Whole) continue;
    ends.push_back(read.note.units[index].length);
    if (read.note.commit.has_value()) ends.push_back(read.note.commit->length[index]);
    if (read.note.previous.has_value()) ends.push_back(read.note.previous->length[index]);
  }
  return ends;
}

std::optional<PreviousRun> previousRunOf(const JournalNote& starting, const FoundJournal& finishedRun) {
  const std::optional<JournalNote> finished = finishedNote(finishedRun);
  if (!finished.has_value() || !finished->commit->knowsEnd || !startsWhereEnded(starting, *finished)) return std::nullopt;
  return PreviousRun{finished->NLINES,
                     {finished->units[0].length, finished->units[1].length},
                     {finished->units[0].tail, finished->units[1].tail},
                     finished->controlFingerprint,
                     finished->WLBEG,
                     finished->WLEND};
}

std::optional<RecoveryPlan> judgeJournalAlone(const std::string& journalPath, const FoundJournal& journal) {
  if (!journal.exists) return std::nullopt;
  return journalAlone(journalPath, journal, readJournalText(journal.text));
}

RecoveryPlan judgeRecovery(const RecoveryInput& input) {
  if (!input.journal.exists) return judgeFinishedRun(input);
  RecoveryPlan plan = judgeJournal(input);
  if (plan.action != RecoveryAction::RemoveJournal || plan.finishJournal) return plan;
  // A journal cut short appended nothing: what stands before it is the
  // finished run's, judged as if the journal were not there.
  RecoveryPlan finished = judgeFinishedRun(input);
  if (finished.action == RecoveryAction::Nothing) return plan;
  if (finished.action == RecoveryAction::Undo) {
    finished.removeJournal = true;
    finished.line = plan.line + "; " + finished.line;
  }
  return finished;
}

RepeatVerdict judgeRepeat(const RepeatInput& input) {
  RepeatVerdict verdict;
  const FoundJournal& found = input.finishedRun;
  const std::string& path = input.finishedRunPath;
  if (!found.exists) return verdict;
  if (!found.distrust.empty()) {
    verdict.warning = "warning: " + path + " " + found.distrust +
                      ": not read, so a repeat of the last finished run is not recognised";
    return verdict;
  }
  const ReadJournal read = readJournalText(found.text);
  if (read.shape != JournalShape::Whole || !read.note.commit.has_value() || !read.note.commit->knowsEnd) {
    verdict.warning = "warning: " + path +
                      " is not the note of a finished run: not read, so a repeat of the last finished run is not "
                      "recognised";
    return verdict;
  }
  const JournalNote& note = read.note;
  const JournalCommit& commit = *note.commit;
  if (controlFingerprint(input.control) != note.controlFingerprint || input.control.NLINES != commit.NLINES) return verdict;
  if (!keepsFinishedRun(note, input)) return verdict;
  for (int i = 0; i < LINE_OUTPUT_COUNT; ++i) {
    if (!sameInput(commit.inputs[i], input.inputs[i])) return verdict;
  }
  verdict.repeat = true;
  verdict.note = note;
  return verdict;
}

}  // namespace tio
