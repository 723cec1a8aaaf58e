#pragma once
// The rerun journal's text: what a run notes before its first append and at
// its commit, and how a journal found on the disk is read back.
//
//   tioconv rerun journal 2
//   NLINES <count before the run>
//   control <device> <inode> <fingerprint of the control record but NLINES>
//   window <WLBEG> <WLEND>  (the bits of each double, 16 hexadecimal digits)
//   unit 12 <regular 0|1> <device> <inode> <length> <fingerprint of its last record>
//   unit 14 <regular 0|1> <device> <inode> <length> <fingerprint of its last record>
//   previous <NLINES> <length 12> <length 14> <tail 12> <tail 14> <control fingerprint> <WLBEG> <WLEND>
//   begin <fingerprint of the lines above>
//   commit <NLINES after> <length 12> <length 14> <tail 12> <tail 14>
//          input 11 <device> <inode> <length> <modified ns> <changed ns>
//          input 48 <device> <inode> <length> <modified ns> <changed ns> <fingerprint>
//
// (the commit is one line; a unit line and a length and tail for each line
// output of the unit table, LINE_OUTPUTS, an input for each of
// NOTED_INPUTS, in the table's order). Numbers are decimal, fingerprints 16 lowercase
// hexadecimal digits. A commit line of an earlier version ends after the
// two lengths; it is read the same, without what a repeat check needs. The
// previous line is there when the run starts exactly where the last
// finished run ended: that run's start, so that a power loss that took the
// records of both can take both back. A
// journal of version 1 has no window line and is read the same, without
// the window a lost run is named by.
//
// The device and inode numbers are noted for the reader's eyes only: files
// are recognised by what they hold, so that a copied folder or a file
// replaced by an identical copy is still known.
//
// Invariant: every journal this program leaves is either whole (begin line
// and fingerprint sound, then nothing, a whole commit line, or a commit line
// cut short) or a byte prefix of a begin block: the form a stop while
// writing it leaves, before anything was appended. A power loss may leave
// zeros where the last, unsynced write should be (its length reached the
// disk, its bytes did not): they are read as the prefix before them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "records/controlrecord.h"
#include "units/unittable.h"

namespace tio {

// 64-bit FNV-1a: a fingerprint against accidents, not against anyone.
uint64_t fingerprintOf(const void* bytes, size_t length);
// Every byte of the control record but NLINES, the one field a run changes.
uint64_t controlFingerprint(const ControlRecord& control);

// A line output (unit 12 or 14) as the journal notes it.
struct NotedUnit {
  int unit = 0;
  int regular = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  uint64_t tail = 0;
  bool operator==(const NotedUnit&) const = default;
};

// An input file (unit 11 or 48, NOTED_INPUTS) as the commit notes it: which file, and the
// last change of its contents.
struct NotedInput {
  int unit = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const NotedInput&) const = default;
};

// What the commit line says the control record's rewrite makes true.
struct JournalCommit {
  int32_t NLINES = 0;
  int64_t length[LINE_OUTPUT_COUNT] = {};  // of LINE_OUTPUTS
  bool knowsEnd = false;                   // the tails and inputs below were noted
  uint64_t tail[LINE_OUTPUT_COUNT] = {};
  NotedInput inputs[NOTED_INPUT_COUNT];    // NOTED_INPUTS
  bool operator==(const JournalCommit&) const = default;
};

// Where the last finished run before a journal's run started, when the
// journal's run starts where that one ended.
struct PreviousRun {
  int32_t NLINES = 0;
  int64_t length[LINE_OUTPUT_COUNT] = {};
  uint64_t tail[LINE_OUTPUT_COUNT] = {};
  uint64_t controlFingerprint = 0;
  double WLBEG = 0;
  double WLEND = 0;
};

struct JournalNote {
  int32_t NLINES = 0;
  uint64_t controlDevice = 0;
  uint64_t controlInode = 0;
  uint64_t controlFingerprint = 0;
  bool knowsWindow = false;  // false: a journal of version 1
  double WLBEG = 0;
  double WLEND = 0;
  NotedUnit units[LINE_OUTPUT_COUNT];  // LINE_OUTPUTS
  std::optional<PreviousRun> previous;
  std::optional<JournalCommit> commit;
};

// The begin block, ending with its begin line.
std::string beginBlockText(const JournalNote& note);
// The commit line, ending with its fingerprint and a line feed.
std::string commitLineText(const JournalCommit& commit);

// What a journal's text turned out to be.
enum class JournalShape {
  Whole,     // a sound begin block, maybe a commit line
  CutShort,  // a prefix of a begin block: its run appended nothing
  Edited,    // our form, but changed since it was written
  Foreign,   // not a rerun journal of this program
};

struct ReadJournal {
  JournalShape shape = JournalShape::Foreign;
  JournalNote note;  // for Whole
};

ReadJournal readJournalText(const std::string& text);

}  // namespace tio
