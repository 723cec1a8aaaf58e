#pragma once
// tiodump --set-nlines N FILE: writes N into the NLINES field of a control
// record, every other byte left as it is. What mends a control record whose
// count says more records than its line buffer holds (tioconv's failure 72
// prints the command).

#include <cstdint>
#include <string>

#include "os/systemdoor.h"

namespace tiodump {

// Prints the old and new count on standard output; throws
// std::runtime_error when the file is not a whole control record, has other
// hard links and `linked` is false (tools/dumplinks.h), or cannot be written.
void setControlCount(tio::SystemDoor& door, const std::string& path, int32_t nlines, bool linked);

}  // namespace tiodump
