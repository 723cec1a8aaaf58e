#pragma once
// The unit files a run holds from its start to its commit, owned by the run
// (run/run.h) and lent to each step that reads or writes them.

#include <array>
#include <string>

#include "units/unitfile.h"
#include "units/unittable.h"

namespace tio {

static_assert(LINE_OUTPUTS == std::array<int, 2>{UNIT_COMPACT_LINES, UNIT_FULL_LINES},
              "RunUnits::lineOutputs gives the files of LINE_OUTPUTS in their order");

struct RunUnits {
  UnitFile lineList;      // unit 11
  UnitFile compactLines;  // unit 12
  UnitFile fullLines;     // unit 14
  UnitFile control;       // unit 93
  // The rerun journal and the note of the last finished run, beside unit
  // 93's real path (run/runjournal.h): resolved once, when the units are
  // connected, so that every step of the run names the same two files.
  std::string journalPath;
  std::string finishedRunPath;

  // Every unit the run holds, for openUnit's same-file check.
  std::array<const UnitFile*, 4> held() const { return {&lineList, &compactLines, &fullLines, &control}; }
  // The line outputs, in LINE_OUTPUTS' order: the ones the rerun journal
  // notes and an undo cuts back.
  std::array<UnitFile*, LINE_OUTPUT_COUNT> lineOutputs() { return {&compactLines, &fullLines}; }
  std::array<const UnitFile*, LINE_OUTPUT_COUNT> lineOutputs() const { return {&compactLines, &fullLines}; }
};

}  // namespace tio
