#pragma once
// tiodump --check [DIR]: whether units 12, 14 and 93 are in step, judged by
// the checks a run makes before its first append (recovery/outofstep.h), for a
// pipeline to run before and after each job. The files are those a run
// started in DIR would use (its FORTn variables, else fort.NN there); they
// are opened for reading only and never locked, so a run starting beside it
// is never refused because of it, and nothing is changed. A journal or a
// note of the last finished run is judged by the run's own verdict
// (recovery/recoveryverdict.h), so what it says is what the next run does.

#include <string>

#include "os/systemdoor.h"

namespace tiodump {

// Prints one line per finding on standard output, or one line saying the
// files are consistent; a file that cannot be read is said on standard
// error in tioconv's words. Returns the exit status: 0 consistent, 1 out of
// step (or a stopped run's journal to undo), 2 the files cannot be read (a
// run holding them among them).
int checkPipeline(tio::SystemDoor& door, const std::string& directory);

}  // namespace tiodump
