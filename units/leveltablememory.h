#pragma once
// The memory of a run's level tables (their layout: records/leveltables.h),
// on the huge-page memory of the door (os/systemdoor.h).

#include <memory>

#include "os/systemdoor.h"
#include "records/leveltables.h"

namespace tio {

// Gives the tables back through the door that gave them.
struct ReleaseLevelTables {
  SystemDoor* door = nullptr;
  void operator()(LevelTables* tables) const;
};
using OwnedLevelTables = std::unique_ptr<LevelTables, ReleaseLevelTables>;

// Zeroed tables on 2 MiB pages where the system grants them. Their pages
// are mapped as first touched, so tables never loaded cost no memory.
// Throws std::bad_alloc when the system gives no memory.
OwnedLevelTables newLevelTables(SystemDoor& door);

}  // namespace tio
