#include "units/leveltablememory.h"

#include "os/hugepages.h"

namespace tio {

void ReleaseLevelTables::operator()(LevelTables* tables) const { releaseHugePageMemory(tables, sizeof(LevelTables)); }

// The mapping's zero bytes are zero in every table, as in static storage;
// a clear or a constructor would touch every page.
OwnedLevelTables newLevelTables() {
  return OwnedLevelTables(static_cast<LevelTables*>(allocateHugePageMemory(sizeof(LevelTables))));
}

}  // namespace tio
