#pragma once
// tiodump --repair: cuts a framed file (unit 12, 14, 48 or 93) back to the
// end of its last whole record, or of record `keep` when fewer. The way back
// to a file that tioconv appends to again after a run was killed, a disk
// filled up or a machine crashed: the file is judged by the frame rules of
// records/recordframe.h, so the cut falls exactly where tioconv's 71
// diagnostic says the last whole record ends; what is cut is only ever
// damage (a record cut short, a zero-filled tail, a record of the wrong
// length and all after it), or the records beyond the count the control
// record's NLINES gives. What is cut is kept beside the file first
// (tools/dumpkeep.h), and a file with other names is not cut unasked
// (tools/dumplinks.h).

#include <cstdint>
#include <string>

#include "tools/dumpfile.h"

namespace tiodump {

// `kind` gives the frame rule; Unknown: recognised from the file's name or
// first record. `linked`: cut a file that has other hard links too. Prints
// where the cut bytes are kept, and then what was cut, on standard output;
// the cut is made only after the first line reached it. Throws
// std::runtime_error when the file cannot be read, kept or cut, and
// OutputRefused when standard output refuses the first line (nothing cut).
void repairFile(tio::SystemDoor& door, const std::string& path, int64_t keep, Kind kind, bool linked);

}  // namespace tiodump
