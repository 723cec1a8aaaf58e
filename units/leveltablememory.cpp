#include "units/leveltablememory.h"

#include "os/systemdoor.h"

namespace tio {

void ReleaseLevelTables::operator()(LevelTables* tables) const {
  if (door != nullptr) door->releaseHugePageMemory(tables, sizeof(LevelTables));
}

// The mapping's zero bytes are zero in every table, as in static storage;
// a clear or a constructor would touch every page.
OwnedLevelTables newLevelTables(SystemDoor& door) {
  return OwnedLevelTables(static_cast<LevelTables*>(door.allocateHugePageMemory(sizeof(LevelTables))),
                          ReleaseLevelTables{&door});
}

}  // namespace tio
