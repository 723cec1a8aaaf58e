#pragma once
// Where a unit's file is: the path a unit number names.

#include <cstddef>
#include <string>

namespace tio {

inline constexpr size_t MAX_PATH_LENGTH = 4096;

// Path of unit n: $FORTn when set (even empty), else "fort.n"; blanks around
// it dropped, a leading "~/" taken from $HOME, a relative name made absolute
// against the working directory.
std::string unitFilePath(int unit);

}  // namespace tio
