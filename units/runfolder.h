#pragma once
// A run's folder holds its control record (unit 93). Where an output (unit
// 12 or 14) is missing and the control record is missing too, the folder is no run's
// folder at all (a batch's top folder, a home folder): that is the one
// thing to say, before any advice to make an output, which there would only
// leave a stray empty file.

#include "os/systemdoor.h"

namespace tio {

// Raises failure 29 on unit 93 when its file does not exist, saying that
// this is not a run's folder and where a run's folder would hold fort.93
// (or that FORT93 names no file); returns when it exists.
void refuseOutsideRunFolder(const SystemDoor& door);

}  // namespace tio
