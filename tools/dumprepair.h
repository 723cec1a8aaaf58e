#pragma once
// tiodump --repair: cuts a framed file (unit 12, 14, 48 or 93) back to the
// end of its last whole record, or of record `keep` when fewer. The way back
// to a file that tioconv appends to again after a run was killed or a disk
// filled up: what is cut is only ever a record that was cut short, or the
// records beyond the count the control record's NLINES gives.

#include <cstdint>
#include <string>

namespace tiodump {

// Prints what was kept and cut on standard output; throws
// std::runtime_error when the file cannot be read or cut.
void repairFile(const std::string& path, int64_t keep);

}  // namespace tiodump
