#include "units/leveltablefile.h"

#include "records/leveltables.h"
#include "units/sequentialrecords.h"

namespace tio {

void loadLevelTables(UnitFile levelTables, LevelTables& tables) {
  const ReadItem items[] = {
      {tables.ETIO, ETIO_BYTES},
      {tables.XJTIO, XJTIO_BYTES},
      {tables.STATETIO, STATETIO_BYTES},
  };
  readRecord(levelTables, items);
  levelTables.close();
}

void checkLevelTables(UnitFile levelTables) {
  // No items: the frame is judged by unit 48's rules as for the load, and
  // the data are passed over.
  readRecord(levelTables, {});
  levelTables.close();
}

}  // namespace tio
