#pragma once
// tiodump --check [DIR]: whether units 12, 14 and 93 are in step, judged by
// the checks a run makes before its first append (run/outputchecks.h), for a
// pipeline to run before and after each job. The files are those a run
// started in DIR would use (its FORTn variables, else fort.NN there); they
// are locked only while they are read, and nothing is changed.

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
