#pragma once
// FORTBUFFERED: the one setting besides the unit file variables. It chooses
// how units 11, 12 and 14 are read and written during the conversion:
// record by record (off) or in blocks of about 1 MiB (on). Files, report and
// exit status are the same either way.
//   on:  1, yes, true (any case)
//   off: unset, empty, 0, no, false (any case)
// Any other value is refused before any file is touched (failure 70).

#include <optional>

namespace tio {

// The setting a value of FORTBUFFERED stands for (nullptr: unset); nothing
// when the value is none of the above.
std::optional<bool> parseBufferedSetting(const char* value);

}  // namespace tio
