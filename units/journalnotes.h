#pragma once
// A unit's file as the rerun journal notes it (units/journalformat.h holds
// the text): which file it is, how long, and the fingerprint of its last
// record, read from the file itself. The journal's undo, its commit line and
// the refusal of a finished run's repeat all compare files by these notes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "units/journalformat.h"
#include "units/unitfile.h"

namespace tio {

// The fingerprint of the bytes of `file` before `end`, up to one full
// record's frame of them: enough to tell its file from another.
uint64_t tailPrint(const UnitFile& file, int64_t end);

// Unit 12 or 14 as it stands, as the journal's begin block notes it.
NotedUnit noteUnit(const UnitFile& file);

// An input file (unit 11 or 48) as the commit notes it, from its state.
NotedInput noteInput(int unit, const UnitFileState& state);

// Unit 12 or 14 as it stands, for judging a journal or a note by what the
// file holds: whether it is a regular file, its length, and the
// fingerprints of the records before the ends that were asked about.
struct UnitSnapshot {
  static constexpr size_t MOST_PRINTS = 8;
  struct PrintedEnd {
    int64_t end = 0;
    uint64_t print = 0;
  };
  int unit = 0;
  bool regular = false;
  int64_t length = 0;
  std::array<PrintedEnd, MOST_PRINTS> prints{};
  size_t printCount = 0;

  // The fingerprint before `end` (tailPrint), when it was taken: never for
  // an end past the file's length.
  std::optional<uint64_t> printBefore(int64_t end) const;
};

// The snapshot of `file` with the fingerprints before each of `ends` that
// the file reaches (at most MOST_PRINTS of them).
UnitSnapshot snapshotOf(const UnitFile& file, std::span<const int64_t> ends);

}  // namespace tio
