#pragma once
// What a run does about the rerun journal and the note of the last finished
// run it finds, decided from what was read alone: no file is opened here.
// The run carries the plan out (run/runjournal.h); tiodump --check prints
// the same plan as its prediction of the next run.
//
// The journal and the note, not NLINES, are the authority. A file is known
// by what it holds (its length, the fingerprints of its records before the
// run's start and its end, the control record's fields), never by its
// inode: a copied folder or a file replaced by an identical copy through a
// rename is the same, a file whose records differ is not.
//
//   journal of a stopped run, files on its road   undo: both units cut back to its
//                                                 start, its NLINES written back
//   journal cut short, nothing appended yet       remove it (then judge the note)
//   journal whose start a power loss took, with   undo both, back to the previous
//   the finished run before it                    run's start, the lost run named
//   journal of a run that ended (its rename lost) keep it as the note when its
//   beside a control record of the next window    records are all there, else take
//                                                 it back whole, named
//   no journal, the note's run not all there      take it back whole, named (with
//   (records, or the rewrite of NLINES, lost)     the run before it, when a power
//                                                 loss took that one's records too)
//   a journal not ours, not sound, or not on these files, or a note that is
//   no file: refuse (73), nothing changed
//
// Zeros or a cut where a journal's last, unsynced write should be are what
// a power loss leaves: the journal is read by the part that reached the
// disk (units/journalformat.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/controlrecord.h"
#include "units/journalfile.h"
#include "units/journalformat.h"
#include "units/journalnotes.h"
#include "units/unitfile.h"

namespace tio {

// What was found: the journal and the note as read, units 12 and 14 with
// the fingerprints endsToPrint asked for, and the control record.
struct RecoveryInput {
  std::string journalPath;
  std::string finishedRunPath;
  FoundJournal journal;
  FoundJournal finishedRun;
  std::array<UnitSnapshot, LINE_OUTPUT_COUNT> units;  // LINE_OUTPUTS
  ControlRecord control;
};

// The ends of unit 12 (index 0) or 14 (index 1) whose fingerprints the
// verdict compares: where the journal's and the note's runs started and
// ended.
std::vector<int64_t> endsToPrint(const FoundJournal& journal, const FoundJournal& finishedRun, int index);

enum class RecoveryAction {
  Nothing,        // no journal, and no lost run to take back
  RemoveJournal,  // a journal cut short: its run appended nothing (or, with
                  // finishJournal, one whose run had ended, kept as the note)
  Undo,           // the plan below
  Refuse,         // stop with 73, nothing changed
};

struct RecoveryPlan {
  RecoveryAction action = RecoveryAction::Nothing;
  // Refuse: the failure's detail. Else the line the run prints on standard
  // error once the plan is carried out (empty: none).
  std::string line;
  // What tiodump --check says of it: the file it is about and what the next
  // run does, in words that follow "PATH".
  std::string subject;
  std::string prediction;
  // Undo: each regular unit cut to its length (a cut to the length it has
  // changes nothing but is still forced to the disk), then NLINES written.
  std::array<bool, LINE_OUTPUT_COUNT> cut = {};
  std::array<int64_t, LINE_OUTPUT_COUNT> cutTo = {};
  int32_t NLINES = 0;
  // Removed after the rest, the journal before the note.
  bool removeJournal = false;
  // Instead: the journal of a run that ended becomes the note of the last
  // finished run (a power loss undid that rename).
  bool finishJournal = false;
  bool removeFinishedRun = false;
};

RecoveryPlan judgeRecovery(const RecoveryInput& input);

// What a run starting as `starting` notes of the last finished run: its
// start, when it ended exactly where this run starts (a power loss that
// takes the records of both can then take both back).
std::optional<PreviousRun> previousRunOf(const JournalNote& starting, const FoundJournal& finishedRun);

// The verdict on a journal that is refused or removed whatever the files
// hold (not ours, not a journal, changed, cut short); none for a whole
// journal, which only the files can judge.
std::optional<RecoveryPlan> judgeJournalAlone(const std::string& journalPath, const FoundJournal& journal);

// Whether a run would repeat the last finished one: same control record
// (NLINES the count it wrote), units 12 and 14 regular files exactly as it
// left them, holding the same records at its start and its end (unit 14
// may be a device or pipe when no full records are written), and units 11
// and 48 unchanged (the same length and modification time; the same change
// time too where it is the same file). Anything that differs lets the run go.
struct RepeatInput {
  std::string finishedRunPath;
  FoundJournal finishedRun;
  std::array<UnitSnapshot, LINE_OUTPUT_COUNT> units;
  ControlRecord control;
  std::array<UnitFileState, NOTED_INPUT_COUNT> inputs;  // NOTED_INPUTS as the run found them
};

struct RepeatVerdict {
  bool repeat = false;
  std::string warning;  // a note that could not be read, said and passed by
  JournalNote note;     // the finished run's, for a repeat
};

RepeatVerdict judgeRepeat(const RepeatInput& input);

}  // namespace tio
