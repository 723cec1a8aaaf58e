#pragma once
// tiodump --repair: cuts a framed file (unit 12, 14, 48 or 93) back to the
// end of its last whole record, or of record `keep` when fewer. The way back
// to a file that tioconv appends to again after a run was killed, a disk
// filled up or a machine crashed: the file is judged by the frame rules of
// records/recordframe.h, so the cut falls exactly where tioconv's 71
// diagnostic says the last whole record ends; what is cut is only ever
// damage (a record cut short, a zero-filled tail, a record of the wrong
// length and all after it), or the records beyond the count the control
// record's NLINES gives.

#include <cstdint>
#include <string>

#include "tools/dumpfile.h"

namespace tiodump {

// `kind` gives the frame rule; Unknown: recognised from the file's name or
// first record. Prints what was kept and cut on standard output; throws
// std::runtime_error when the file cannot be read or cut.
void repairFile(tio::SystemDoor& door, const std::string& path, int64_t keep, Kind kind);

}  // namespace tiodump
