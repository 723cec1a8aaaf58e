#pragma once
// The files tiodump changes (--repair, --set-nlines) are taken as a run takes
// them: opened and locked for writing by units/unitopen.h, so that a
// mend never changes a file under a run that is writing it, and never while
// a rerun journal (or a finished run that a power loss kept only part of)
// says that the next run has something to undo first.

#include <string>

#include "units/failure.h"
#include "units/unitfile.h"

namespace tiodump {

// The file of unit 12, 14 or 93 at `path`, connected and locked for this
// process as a run would connect it. While a run holds it, the open stops
// with tioconv's 269 (a tio::UnitFailure); while the next run would undo or
// refuse something first (judged for the files a run in this environment
// would use, and for those beside a fort.93 in the file's own folder),
// std::runtime_error saying what to do about it.
tio::UnitFile openForMending(tio::SystemDoor& door, int unit, const std::string& path);

// A failure's lines as tioconv words them, each after "tiodump: ", on
// standard error, the file named by the failure's path.
void printFailure(const tio::UnitFailure& failure);

// What the next run does before it converts anything, from the same
// verdict as the run (recovery/recoveryverdict.h): the file it is about
// ("rerun journal PATH", empty when there is nothing to do) and, in words
// that follow it, what it does and what the user should do.
struct RerunPrediction {
  std::string subject;
  std::string advice;
};

// For the units a run in this environment would use; the files are only
// looked at, never locked (a UnitFailure when one cannot be read).
RerunPrediction predictRerun(tio::SystemDoor& door);

}  // namespace tiodump
