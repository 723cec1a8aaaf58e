#pragma once
// A mend changes a file under every name it has. A unit that is a hard link
// of another folder's (a line buffer shared by `ln`, a copy made with
// `cp -l`) would lose that folder's finished records to a mend meant for
// this one, so a mend of a file with more than one name is refused, nothing
// changed, unless asked for with --linked; then the count is said first.

#include <string>

#include "os/systemdoor.h"

namespace tiodump {

// Checks the names of the file at `path` (`fd` its open descriptor, or -1).
// Throws std::runtime_error when it has more than one and `linked` is
// false; with `linked`, says so on standard output before any change.
void requireOneName(tio::SystemDoor& door, const std::string& path, int fd, bool linked);

}  // namespace tiodump
