#pragma once
// Variables that spell one of the run's unit variables another way: FORT093,
// fort12, Fort_14. The run reads only FORT11, FORT12, FORT14, FORT48 and
// FORT93, so whoever set such a variable meant a file the run will not use;
// each gets one warning line before any file is touched. Other FORTn
// variables belong to other programs of the pipeline and are not mentioned.

#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace tio {

class Console;

// The warnings for the variables of the environment the door shows,
// without the tag, in the environment's order.
std::vector<std::string> unitVariableWarnings(const SystemDoor& door);

// Writes the warnings for the process's environment.
void warnAboutUnitVariables(const SystemDoor& door, Console& console);

}  // namespace tio
