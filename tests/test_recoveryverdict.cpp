// The recovery verdict as a pure function: states of the journal, the note
// of the last finished run and the files, and what a run does about each.
#include <gtest/gtest.h>

#include <string>

#include "recovery/recoveryverdict.h"
#include "testkit.h"

namespace {

using namespace tio;

// Bytes one record takes on unit 12 and on unit 14. Every unit length in these tests is a record
// count times one of them, so 2 records are 80 and 464 bytes.
constexpr int64_t COMPACT = 40;
constexpr int64_t FULL = 232;
// The values only have to differ from one another, also after a salt of 1 is added, and none may
// be 0, because unitHolding uses 0 as the print of changed bytes.
constexpr uint64_t START_PRINT[2] = {0x1212, 0x1414};
constexpr uint64_t END_PRINT[2] = {0x2121, 0x4141};

// Goes through real record bytes and decodeControlRecord rather than filling a ControlRecord by
// hand. Another `wlbeg` is how the tests make a control record of another window.
ControlRecord controlWith(int32_t nlines, double wlbeg = 400.0) {
  testkit::ControlFields fields;
  fields.NLINES = nlines;
  fields.WLBEG = wlbeg;
  fields.WLEND = 800.0;
  const testkit::Bytes bytes = testkit::controlRecord(fields);
  return decodeControlRecord(bytes.data());
}

// A run from NLINES `from` to `to` on units 12 and 14, each with one full
// record per line; its prints are told apart by `salt`.
JournalNote runFrom(int32_t from, int32_t to, bool committed, uint64_t salt = 0) {
  JournalNote note;
  note.NLINES = from;
  // Taken with NLINES 0 while the judged control records hold 2, 7 or 12, so the expected undos
  // hold only as long as controlFingerprint does not depend on NLINES.
  note.controlFingerprint = controlFingerprint(controlWith(0));
  note.knowsWindow = true;
  note.WLBEG = 400.0;
  note.WLEND = 800.0;
  for (int i = 0; i < 2; ++i) {
    // The start lengths follow from `from`: runFrom(2, ...) starts unit 12 at 2 * 40 = 80 and unit
    // 14 at 2 * 232 = 464. These are the lengths an undo cuts back to.
    note.units[i] = {i == 0 ? 12 : 14, 1, 1, 1, from * (i == 0 ? COMPACT : FULL), START_PRINT[i] + salt};
  }
  // A note without a commit is a run that stopped; with one, the run reached its end and the end
  // lengths and prints are known too.
  if (committed) {
    JournalCommit commit;
    commit.NLINES = to;
    commit.knowsEnd = true;
    for (int i = 0; i < 2; ++i) {
      commit.length[i] = to * (i == 0 ? COMPACT : FULL);
      commit.tail[i] = END_PRINT[i] + salt;
    }
    // The five numbers after each unit must stay equal to those of base.inputs in
    // ARepeatIsKnownByWhatTheFilesHold, or its unchanged files would no longer count as a repeat.
    commit.inputs[0] = {11, 1, 2, 1600, 10, 20};
    commit.inputs[1] = {48, 1, 3, 800, 10, 20};
    note.commit = commit;
  }
  return note;
}

// The commit line comes after the begin block, so cutting or zeroing the end of this text gives
// the states a power loss can leave.
std::string textOf(const JournalNote& note) {
  std::string text = beginBlockText(note);
  if (note.commit.has_value()) text += commitLineText(*note.commit);
  return text;
}

// The third field is the reason a file cannot be used, empty here; a default FoundJournal stands
// for no file at all.
FoundJournal found(const std::string& text) { return {true, true, {}, text}; }

// Unit `i` holding `records` records, whose prints at the note's start and
// commit are the note's when `startKept` and `endKept`.
UnitSnapshot unitHolding(int i, int64_t records, const JournalNote& note, bool startKept = true, bool endKept = true) {
  UnitSnapshot unit;
  unit.unit = i == 0 ? 12 : 14;
  unit.regular = true;
  unit.length = records * (i == 0 ? COMPACT : FULL);
  // A print exists only at a length the unit reaches. With runFrom(2, 12, true), unit 12 at 9
  // records is 360 bytes: it gets the print at 80 but none at 480. At 1 record it gets none.
  if (unit.length >= note.units[i].length) {
    unit.prints[unit.printCount++] = {note.units[i].length, startKept ? note.units[i].tail : 0};
  }
  // When the run added nothing to this unit its end is its start, and the first print already
  // covers that length.
  if (note.commit.has_value() && unit.length >= note.commit->length[i] && note.commit->length[i] != note.units[i].length) {
    unit.prints[unit.printCount++] = {note.commit->length[i], endKept ? note.commit->tail[i] : 0};
  }
  return unit;
}

// The paths only supply names for the plan's line; the state of the files comes entirely from the
// other arguments.
RecoveryInput inputOf(const FoundJournal& journal, const FoundJournal& note, const std::array<UnitSnapshot, 2>& units,
                      int32_t nlines) {
  return {"DIR/fort.93-journal", "DIR/fort.93-lastrun", journal, note, units, controlWith(nlines)};
}

// No case has a note of a finished run, so each verdict comes from the journal, the units and
// NLINES alone.
TEST(RecoveryVerdict, JudgesEachStateOfAJournal) {
  const JournalNote stopped = runFrom(2, 0, false);
  const JournalNote committed = runFrom(2, 12, true);
  // -5 records would give lengths of -200 and -1160. Setting them to 0 leaves the negative NLINES
  // as what the refusal must name.
  JournalNote negative = runFrom(-5, 0, false);
  negative.units[0].length = 0;
  negative.units[1].length = 0;
  const std::string nonsense = textOf(negative);
  // 100 bytes are two and a half compact records, where NLINES 2 asks for exactly 80.
  JournalNote midRecord = runFrom(2, 0, false);
  midRecord.units[0].length = 100;
  // The commit's NLINES 2 is below the start's 4, which no run that appends can produce.
  JournalNote backwards = runFrom(4, 2, true);
  struct Case {
    const char* what;
    RecoveryInput input;
    RecoveryAction action;
    int64_t compactTo;
    const char* said;  // a piece of the line
  };
  const FoundJournal none;
  const std::string begin = beginBlockText(stopped);
  // Where the units are `{}`, the verdict must come from the journal's text or state before any
  // unit matters. In the undo cases the count goes back to the start: 7 compact records are 280
  // bytes and are cut to 80. The lost tails case has a commit promising 480 bytes on unit 12 with
  // only 360 there, so the whole run goes, although NLINES already says 12.
  const Case cases[] = {
      {"nothing there", inputOf(none, none, {unitHolding(0, 2, stopped), unitHolding(1, 2, stopped)}, 2),
       RecoveryAction::Nothing, 0, ""},
      {"cut short while written", inputOf(found(begin.substr(0, 40)), none, {}, 2), RecoveryAction::RemoveJournal, 0,
       "incomplete"},
      {"its begin block zeros", inputOf(found(std::string(begin.size(), '\0')), none, {}, 2),
       RecoveryAction::RemoveJournal, 0, "incomplete"},
      {"stopped while appending", inputOf(found(begin), none, {unitHolding(0, 7, stopped), unitHolding(1, 5, stopped)}, 2),
       RecoveryAction::Undo, 80, "cut back from 280 to 80"},
      {"its commit line zeros (lost in a power loss)",
       inputOf(found(begin + std::string(commitLineText(*committed.commit).size(), '\0')), none,
               {unitHolding(0, 12, stopped), unitHolding(1, 12, stopped)}, 2),
       RecoveryAction::Undo, 80, "undid"},
      {"committed, NLINES rewritten, tails lost",
       inputOf(found(textOf(committed)), none, {unitHolding(0, 9, committed), unitHolding(1, 2, committed)}, 12),
       RecoveryAction::Undo, 80, "their ends were lost"},
      {"unit 12 cut below its start", inputOf(found(begin), none, {unitHolding(0, 1, stopped), unitHolding(1, 2, stopped)}, 2),
       RecoveryAction::Refuse, 0, "shorter than when its run started"},
      {"unit 12 changed before its start",
       inputOf(found(begin), none, {unitHolding(0, 5, stopped, false), unitHolding(1, 2, stopped)}, 2),
       RecoveryAction::Refuse, 0, "has changed before where its run started"},
      {"NLINES no run wrote", inputOf(found(begin), none, {unitHolding(0, 5, stopped), unitHolding(1, 2, stopped)}, 3),
       RecoveryAction::Refuse, 0, "which its run never wrote"},
      {"NLINES negative", inputOf(found(nonsense), none, {}, 2), RecoveryAction::Refuse, 0, "its NLINES is -5"},
      {"unit 12 in the middle of a record", inputOf(found(textOf(midRecord)), none, {}, 2), RecoveryAction::Refuse, 0,
       "unit 12's length 100 is not NLINES 2 whole records"},
      {"its commit before its start", inputOf(found(textOf(backwards)), none, {}, 4), RecoveryAction::Refuse, 0,
       "below its start's"},
      {"not ours", inputOf({true, true, "is owned by user 7", ""}, none, {}, 2), RecoveryAction::Refuse, 0, "owned"},
      {"no journal of ours", inputOf(found("hello\n"), none, {}, 2), RecoveryAction::Refuse, 0, "not a rerun journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecoveryPlan plan = judgeRecovery(c.input);
    EXPECT_EQ(plan.action, c.action);
    // An empty `said` is found in any line, so the first case checks the action only.
    EXPECT_NE(plan.line.find(c.said), std::string::npos) << plan.line;
    // `compactTo` is compared here alone; the 0 in the other cases is a filler. Every undo case
    // starts at NLINES 2, hence the fixed count.
    if (c.action == RecoveryAction::Undo) {
      EXPECT_EQ(plan.cutTo[0], c.compactTo);
      EXPECT_EQ(plan.NLINES, 2);
      EXPECT_TRUE(plan.removeJournal);
      EXPECT_FALSE(plan.removeFinishedRun);
    }
    // Refusals and removals change no unit.
    if (c.action != RecoveryAction::Undo) {
      EXPECT_FALSE(plan.cut[0] || plan.cut[1]);
    }
  }
}

// With no journal, the note has to tell a power loss from a change by hand. NLINES 2 and 12 are
// the counts this run knew, so a mismatch beside them is a loss; 9 or 1 was set by someone else
// and is left alone.
TEST(RecoveryVerdict, ARunThatAPowerLossKeptOnlyPartOfIsTakenBackWhole) {
  const JournalNote finished = runFrom(2, 12, true);
  const FoundJournal note = found(textOf(finished));
  const FoundJournal none;
  struct Case {
    const char* what;
    std::array<UnitSnapshot, 2> units;
    int32_t nlines;
    RecoveryAction action;
  };
  // The zeros case has the full 480 bytes on unit 12, so only the print at the commit length gives
  // it away. Both units at 2 records with NLINES 2 already are the state before the run, which
  // leaves nothing to undo. A 13th record past an intact end is no loss either.
  const Case cases[] = {
      {"whole", {unitHolding(0, 12, finished), unitHolding(1, 12, finished)}, 12, RecoveryAction::Nothing},
      {"unit 14's tail lost", {unitHolding(0, 12, finished), unitHolding(1, 8, finished)}, 12, RecoveryAction::Undo},
      {"unit 12's tail lost, NLINES not rewritten", {unitHolding(0, 7, finished), unitHolding(1, 12, finished)}, 2,
       RecoveryAction::Undo},
      {"unit 12's last write zeros", {unitHolding(0, 12, finished, true, false), unitHolding(1, 12, finished)}, 12,
       RecoveryAction::Undo},
      {"nothing of it left, NLINES rewritten", {unitHolding(0, 2, finished), unitHolding(1, 2, finished)}, 12,
       RecoveryAction::Undo},
      {"nothing of it left (or set back by hand)", {unitHolding(0, 2, finished), unitHolding(1, 2, finished)}, 2,
       RecoveryAction::Nothing},
      {"cut below its start by hand", {unitHolding(0, 1, finished), unitHolding(1, 1, finished)}, 1,
       RecoveryAction::Nothing},
      {"more appended after it", {unitHolding(0, 13, finished), unitHolding(1, 12, finished)}, 12,
       RecoveryAction::Nothing},
      {"NLINES set by hand", {unitHolding(0, 9, finished), unitHolding(1, 9, finished)}, 9, RecoveryAction::Nothing},
      {"records whole, the rewrite of NLINES lost", {unitHolding(0, 12, finished), unitHolding(1, 12, finished)}, 2,
       RecoveryAction::Undo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecoveryPlan plan = judgeRecovery(inputOf(none, note, c.units, c.nlines));
    EXPECT_EQ(plan.action, c.action) << plan.line;
    // The remaining checks describe an undo, and a plan of Nothing promises none of them.
    if (c.action != RecoveryAction::Undo) continue;
    // Both units go back to the run's start, also the one whose records are whole: a unit 12 kept
    // at 12 records would not match NLINES 2.
    EXPECT_EQ(plan.cutTo[0], 2 * COMPACT);
    EXPECT_EQ(plan.cutTo[1], 2 * FULL);
    EXPECT_EQ(plan.NLINES, 2);
    EXPECT_TRUE(plan.removeFinishedRun);
    EXPECT_NE(plan.line.find("the last finished run (window 400 to 800 nm, NLINES 2 to 12)"), std::string::npos)
        << plan.line;
  }

  // A folder whose note is a folder cannot end a run: refused before it starts.
  const RecoveryPlan folder = judgeRecovery(inputOf(none, {true, false, "is a folder, not a regular file", ""}, {}, 2));
  EXPECT_EQ(folder.action, RecoveryAction::Refuse);
  EXPECT_NE(folder.line.find("is a folder"), std::string::npos);
}

TEST(RecoveryVerdict, AStoppedRunAfterALostFinishedOneUndoesBoth) {
  const JournalNote first = runFrom(2, 12, true);
  // The salt gives this run prints of its own. Its start prints are then replaced by the first
  // run's end prints, since that match is what joins the two runs.
  JournalNote second = runFrom(12, 0, false, 1);
  // The second run started where the first ended.
  for (int i = 0; i < 2; ++i) second.units[i].tail = first.commit->tail[i];
  // 6 and 4 records lie between the first run's start at 2 and the second's at 12. The second's
  // journal alone cannot explain units this short; only the first run's start is still in the
  // files.
  const std::array<UnitSnapshot, 2> units = {unitHolding(0, 6, first), unitHolding(1, 4, first)};
  const RecoveryPlan plan = judgeRecovery(inputOf(found(textOf(second)), found(textOf(first)), units, 12));
  EXPECT_EQ(plan.action, RecoveryAction::Undo) << plan.line;
  EXPECT_EQ(plan.cutTo[0], 2 * COMPACT);
  EXPECT_EQ(plan.NLINES, 2);
  EXPECT_TRUE(plan.removeJournal && plan.removeFinishedRun);
  // The line has to name the finished run as well, because its records are taken back along with
  // the stopped run's.
  EXPECT_NE(plan.line.find("NLINES 2 to 12"), std::string::npos) << plan.line;

  // Without the note (or with one that ended elsewhere) the journal is refused.
  const RecoveryPlan alone = judgeRecovery(inputOf(found(textOf(second)), {}, units, 12));
  // Unit 12 holds 240 bytes, less than the 480 at which the journal's run started.
  EXPECT_EQ(alone.action, RecoveryAction::Refuse);
  // This note ends at 11 records, 440 bytes on unit 12, so it does not join a run that started at
  // 480.
  const RecoveryPlan elsewhere = judgeRecovery(inputOf(found(textOf(second)), found(textOf(runFrom(2, 11, true))), units, 12));
  EXPECT_EQ(elsewhere.action, RecoveryAction::Refuse);
}

// Two finished runs, the second starting where the first ended, both cut
// short by one power loss; a journal whose rename to the note was lost after
// the window moved on; a journal cut short beside a lost finished run.
TEST(RecoveryVerdict, APowerLossAcrossRunsTakesBackWhatItCutAndKeepsWhatIsWhole) {
  const JournalNote first = runFrom(2, 7, true);
  JournalNote second = runFrom(7, 12, true, 1);
  for (int i = 0; i < 2; ++i) second.units[i].tail = first.commit->tail[i];
  // The second run carries the first one's start along, so a single note is enough to go back over
  // both runs.
  second.previous = previousRunOf(second, found(textOf(first)));
  ASSERT_TRUE(second.previous.has_value());
  EXPECT_EQ(readJournalText(textOf(second)).note.previous->NLINES, 2) << "the previous line reads back";
  // The files hold the first's start, part of its records, none of the second's.
  UnitSnapshot compact = unitHolding(0, 4, first);
  // 3 full records pass the first run's start at 2 but not its end at 7, so only the start print
  // is there to check.
  UnitSnapshot full = unitHolding(1, 3, first);
  const RecoveryPlan both = judgeRecovery(inputOf({}, found(textOf(second)), {compact, full}, 12));
  EXPECT_EQ(both.action, RecoveryAction::Undo) << both.line;
  EXPECT_EQ(both.cutTo[0], 2 * COMPACT);
  EXPECT_EQ(both.NLINES, 2);
  EXPECT_NE(both.line.find("the last two finished runs (window 400 to 800 nm, NLINES 2 to 7; window 400 to 800 nm, NLINES 7 to 12)"),
            std::string::npos)
      << both.line;

  // The first run's journal, its rename lost, beside a control record of
  // another window that kept its NLINES.
  ControlRecord movedOn = withNlines(controlWith(0, 401.0), 7);
  // The units hold all 7 records the journal committed, so nothing is lost and the run only needs
  // its journal finished, even though the window differs.
  RecoveryInput kept = inputOf(found(textOf(first)), {}, {unitHolding(0, 7, first), unitHolding(1, 7, first)}, 7);
  kept.control = movedOn;
  const RecoveryPlan whole = judgeRecovery(kept);
  EXPECT_EQ(whole.action, RecoveryAction::RemoveJournal) << whole.line;
  EXPECT_TRUE(whole.finishJournal);
  // Now unit 14 has 5 of its 7 records. The control record has moved to another window, so the
  // line must tell the user to run the old one again.
  kept.units[1] = unitHolding(1, 5, first);
  const RecoveryPlan cut = judgeRecovery(kept);
  EXPECT_EQ(cut.action, RecoveryAction::Undo) << cut.line;
  EXPECT_NE(cut.line.find("run that window again"), std::string::npos) << cut.line;

  // A journal cut short beside the first run's note, its records cut.
  const RecoveryPlan shortAndLost = judgeRecovery(
      inputOf(found(beginBlockText(second).substr(0, 50)), found(textOf(first)), {unitHolding(0, 4, first), unitHolding(1, 7, first)}, 7));
  // An incomplete journal by itself is just removed. Here unit 12 also holds 4 of the 7 records
  // the note committed, so the finished run is undone too and both files go.
  EXPECT_EQ(shortAndLost.action, RecoveryAction::Undo) << shortAndLost.line;
  EXPECT_TRUE(shortAndLost.removeJournal && shortAndLost.removeFinishedRun);
}

// A repeat needs the same control window, the same inputs and units that still hold the run's
// records. Each case changes one of these in a base that is a repeat.
TEST(RecoveryVerdict, ARepeatIsKnownByWhatTheFilesHold) {
  const JournalNote finished = runFrom(2, 12, true);
  RepeatInput base;
  base.finishedRunPath = "DIR/fort.93-lastrun";
  base.finishedRun = found(textOf(finished));
  base.units = {unitHolding(0, 12, finished), unitHolding(1, 12, finished)};
  base.control = controlWith(12);
  base.inputs = {UnitFileState{true, 1, 2, 1600, 10, 20}, UnitFileState{true, 1, 3, 800, 10, 20}};
  struct Case {
    const char* what;
    void (*change)(RepeatInput&);
    bool repeat;
  };
  // A change time counts only while the inode is the same: 99 on another inode is a copy, 99 on
  // the same inode is a change in place. prints[0] is the print at the run's start, 80 bytes into
  // unit 12, and 7 is not the one the note holds.
  const Case cases[] = {
      {"the same files", [](RepeatInput&) {}, true},
      {"copied inputs (other inodes and change times)",
       [](RepeatInput& in) {
         in.inputs[0].inode = 9;
         in.inputs[0].changedNs = 99;
       },
       true},
      {"unit 11 changed in place", [](RepeatInput& in) { in.inputs[0].changedNs = 99; }, false},
      {"unit 48 rewritten", [](RepeatInput& in) { in.inputs[1].modifiedNs = 11; }, false},
      {"unit 12 a FIFO", [](RepeatInput& in) { in.units[0] = UnitSnapshot{12, false, 0, {}, 0}; }, false},
      {"unit 14 a device beside full records", [](RepeatInput& in) { in.units[1] = UnitSnapshot{14, false, 0, {}, 0}; },
       false},
      {"other records before the run's start", [](RepeatInput& in) { in.units[0].prints[0].print = 7; }, false},
      {"another window", [](RepeatInput& in) { in.control = withNlines(controlWith(0, 401.0), 12); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so no change reaches the next case.
    RepeatInput input = base;
    c.change(input);
    EXPECT_EQ(judgeRepeat(input).repeat, c.repeat);
  }
}

}  // namespace
