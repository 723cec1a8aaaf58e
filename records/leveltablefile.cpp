#include "records/leveltablefile.h"

#include "records/leveltables.h"
#include "records/unitfile.h"

namespace tio {

void loadLevelTables() {
  connectUnit(UNIT_LEVEL_TABLES);
  const ReadItem items[] = {
      {ETIO_TABLE, ETIO_BYTES},
      {XJTIO_TABLE, XJTIO_BYTES},
      {STATETIO_TABLE, STATETIO_BYTES},
  };
  readRecord(UNIT_LEVEL_TABLES, items);
  disconnectUnit(UNIT_LEVEL_TABLES);
}

void checkLevelTables() {
  connectUnit(UNIT_LEVEL_TABLES);
  // No items: the frame is judged by unit 48's rules as for the load, and
  // the data are passed over.
  readRecord(UNIT_LEVEL_TABLES, {});
  disconnectUnit(UNIT_LEVEL_TABLES);
}

}  // namespace tio
