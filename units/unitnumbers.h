#pragma once
// The unit numbers: the names by which the files of a run are known.

namespace tio {

inline constexpr int UNIT_LINE_LIST = 11;
inline constexpr int UNIT_COMPACT_LINES = 12;
inline constexpr int UNIT_FULL_LINES = 14;
inline constexpr int UNIT_LEVEL_TABLES = 48;
inline constexpr int UNIT_CONTROL = 93;

}  // namespace tio
