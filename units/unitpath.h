#pragma once
// Where a unit's file is: the path a unit number names.

#include <cstddef>
#include <string>

#include "os/systemdoor.h"
#include "units/failure.h"

namespace tio {

inline constexpr size_t MAX_PATH_LENGTH = 4096;

// Path of a unit of the table (units/unittable.h): its variable $FORTn when
// set (even empty), else its default file "fort.n"; blanks around
// it dropped, a leading "~/" taken from $HOME, a relative name made absolute
// against the working directory.
std::string unitFilePath(const SystemDoor& door, int unit);

// A failure on the working directory itself because the unit's FORTn is set
// to an empty (or all-blank) value: the system's "Is a directory" replaced
// by a line that says the variable is empty. Any other failure as it is.
UnitFailure withEmptyNameExplained(const SystemDoor& door, const UnitFailure& failure);

}  // namespace tio
