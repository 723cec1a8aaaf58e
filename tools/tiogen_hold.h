#pragma once
// tiogen writes a folder only while it holds it as a run would: units 12, 14
// and 93 locked for writing by units/unitopen.h, and the line list locked
// for writing as a whole, which keeps out every run that reads it (a run
// takes a shared lock on it). The locks of the files that exist are taken
// before anything is created, emptied or written, so that a folder in use
// by a run is refused with the run's own 269 lines, naming the folder's
// file, and nothing changed. Missing files are then created empty and
// locked in turn; the locks hold until the folder is written.

#include <span>
#include <string>

#include "os/systemdoor.h"
#include "units/unitfile.h"
#include "units/unittable.h"

namespace tiogen {

// The units of a whole data set that a run locks (the level tables it
// takes unlocked).
inline constexpr int DATA_SET_HELD_UNITS[] = {tio::UNIT_LINE_LIST, tio::UNIT_COMPACT_LINES, tio::UNIT_FULL_LINES,
                                              tio::UNIT_CONTROL};

struct HeldFolder {
  tio::UnitFile lineList;  // unit 11, or not connected when not written
  tio::UnitFile compactLines;
  tio::UnitFile fullLines;
  tio::UnitFile control;

  // Closes the files once the folder is written, which lets a run in: the
  // control record first, the line list last.
  void close() {
    control.close();
    compactLines.close();
    fullLines.close();
    lineList.close();
  }
};

// Holds the files of `units` (of 11, 12, 14, 93) in `dir`, making `dir`
// and its parents and creating missing files empty (never emptying one
// that exists). Throws tio::UnitFailure (the file's path in `dir`) when a
// run holds one, std::runtime_error when a folder or file cannot be made.
HeldFolder holdFolder(tio::SystemDoor& door, const std::string& dir, std::span<const int> units);

}  // namespace tiogen
