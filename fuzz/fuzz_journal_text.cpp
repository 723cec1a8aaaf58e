// Fuzz target: the rerun journal's parser and the recovery verdict on what
// it reads.
//
// Input: the text of a journal (at most the 4096 bytes a run reads). Its
// reading must never crash, and a journal read as whole must be exactly
// what this program writes for the note it was read as: its begin block,
// then its commit line or a prefix of one (zeros after it are a power
// loss's). The verdict on it, as a journal and as the note of a finished
// run, beside files on the road of the run it describes, must be a plan a
// run can carry out: an NLINES that is not negative, unit 12 cut to exactly
// the records it counts, unit 14 to whole full records, no more of them than
// that.

#include <cstdint>
#include <string>

#include "recovery/recoveryverdict.h"
#include "units/journalformat.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

tio::UnitSnapshot unitAt(const tio::JournalNote& note, int i) {
  tio::UnitSnapshot unit;
  unit.unit = note.units[i].unit;
  unit.regular = note.units[i].regular != 0;
  unit.length = note.commit.has_value() ? note.commit->length[i] / 2 + note.units[i].length / 2 : note.units[i].length;
  unit.prints[unit.printCount++] = {note.units[i].length, note.units[i].tail};
  return unit;
}

// A compact and a full record as framed in units 12 and 14.
constexpr int64_t COMPACT_FRAMED = 40;
constexpr int64_t FULL_FRAMED = 232;

void checkPlan(const tio::RecoveryPlan& plan) {
  if (plan.action != tio::RecoveryAction::Undo) return;
  require(plan.NLINES >= 0);
  if (plan.cut[0]) require(plan.cutTo[0] == plan.NLINES * COMPACT_FRAMED);
  if (plan.cut[1]) require(plan.cutTo[1] >= 0 && plan.cutTo[1] % FULL_FRAMED == 0 && plan.cutTo[1] / FULL_FRAMED <= plan.NLINES);
  require(!plan.line.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tio::JOURNAL_MOST_BYTES) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tio::ReadJournal read = tio::readJournalText(text);
  if (read.shape == tio::JournalShape::Whole) {
    const std::string begin = tio::beginBlockText(read.note);
    require(text.starts_with(begin));
    if (read.note.commit.has_value()) {
      const std::string commit = tio::commitLineText(*read.note.commit);
      require(text.substr(begin.size(), commit.size()) == commit);
    }
  }
  tio::RecoveryInput input;
  input.journalPath = "fort.93-journal";
  input.finishedRunPath = "fort.93-lastrun";
  input.journal = {true, true, {}, text};
  if (read.shape == tio::JournalShape::Whole) input.units = {unitAt(read.note, 0), unitAt(read.note, 1)};
  checkPlan(tio::judgeRecovery(input));
  input.finishedRun = input.journal;
  input.journal = {};
  checkPlan(tio::judgeRecovery(input));
  return 0;
}
