#pragma once
// The unit files a run holds from its start to its commit, owned by the run
// (run/run.h) and lent to each step that reads or writes them.

#include <array>

#include "units/unitfile.h"

namespace tio {

struct RunUnits {
  UnitFile lineList;      // unit 11
  UnitFile compactLines;  // unit 12
  UnitFile fullLines;     // unit 14
  UnitFile control;       // unit 93

  // Every unit the run holds, for openUnit's same-file check.
  std::array<const UnitFile*, 4> held() const { return {&lineList, &compactLines, &fullLines, &control}; }
  // Units 12 and 14, the ones the rerun journal notes.
  std::array<UnitFile*, 2> lineOutputs() { return {&compactLines, &fullLines}; }
  std::array<const UnitFile*, 2> lineOutputs() const { return {&compactLines, &fullLines}; }
};

}  // namespace tio
