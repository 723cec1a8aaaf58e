#pragma once
// Unit 48 into the level tables (records/leveltables.h holds the layout and
// the tables' value).

#include "units/unitfile.h"

namespace tio {

struct LevelTables;

// Reads the first record of unit 48 straight into `tables` and closes it.
void loadLevelTables(UnitFile levelTables, LevelTables& tables);
// For a run that writes no full records: checks the first record's frame of
// unit 48 with exactly the failures loadLevelTables stops with (no record,
// fewer than LEVEL_TABLES_LENGTH data bytes, counts that the file or each
// other belie), and closes it. The 22.6 MB of data are not read, and no
// tables are needed.
void checkLevelTables(UnitFile levelTables);

}  // namespace tio
