#pragma once
// Standard descriptors 0, 1 and 2 are held open for the whole run, so that no
// unit file is ever opened onto one of them: a unit on descriptor 1 would
// receive the console report, one on descriptor 2 the diagnostics.

#include "os/systemdoor.h"

namespace tio {

// Fills each of descriptors 0..2 that the program was started without with a
// read-only descriptor of /dev/null (of "/" when that cannot be opened).
// Writes to such a descriptor fail with EBADF, so a closed standard output
// behaves like a closed pipe: the report is lost, the run goes on.
// Called first thing, before any file is opened.
void holdStandardDescriptors(SystemDoor& door);

}  // namespace tio
