#pragma once
// Unit 48 into the level tables (records/leveltables.h holds the layout and
// the tables' storage).

namespace tio {

// Connects unit 48, reads its first record straight into the tables and
// disconnects it.
void loadLevelTables();
// For a run that writes no full records: connects unit 48, checks its first
// record's frame with exactly the failures loadLevelTables stops with
// (missing file, no record, fewer than LEVEL_TABLES_LENGTH data bytes,
// counts that the file or each other belie), and disconnects it. The 22.6 MB
// of data are not read, and the tables' storage is never touched.
void checkLevelTables();

}  // namespace tio
