#pragma once
// The files tiodump changes (--repair, --set-nlines) are taken as a run takes
// them: opened and locked for writing by units/unitopen.h, so that a
// mend never changes a file under a run that is writing it, and never while
// a rerun journal says that a stopped run still has to be undone.

#include <string>

#include "units/failure.h"
#include "units/unitfile.h"

namespace tiodump {

// The file of unit 12, 14 or 93 at `path`, connected and locked for this
// process as a run would connect it. While a run holds it, the open stops
// with tioconv's 269 (a tio::UnitFailure); while a rerun journal exists
// (the one a run in this environment would use, or the one beside a fort.93
// in the file's own folder), std::runtime_error saying what to do about it.
tio::UnitFile openForMending(tio::SystemDoor& door, int unit, const std::string& path);

// A failure's lines as tioconv words them, each after "tiodump: ", on
// standard error, the file named by the failure's path.
void printFailure(const tio::UnitFailure& failure);

// A rerun journal that concerns a file, and what to do about it, in words
// that follow "rerun journal PATH": judged as the next run judges it (one
// it would undo, remove, or refuse with 73).
struct FoundRerunJournal {
  std::string path;  // empty: none
  std::string advice;
};

// The rerun journals that concern the file at `path` (the one a run in this
// environment would use, or the one beside a fort.93 in the file's own
// folder): the first that exists.
FoundRerunJournal journalFor(tio::SystemDoor& door, const std::string& path);

}  // namespace tiodump
