#pragma once
// The memory of a run's level tables (their layout: records/leveltables.h),
// on the huge-page memory of os/hugepages.h.

#include <memory>

#include "records/leveltables.h"

namespace tio {

struct ReleaseLevelTables {
  void operator()(LevelTables* tables) const;
};
using OwnedLevelTables = std::unique_ptr<LevelTables, ReleaseLevelTables>;

// Zeroed tables on 2 MiB pages where the system grants them. Their pages
// are mapped as first touched, so tables never loaded cost no memory.
// Throws std::bad_alloc when the system gives no memory.
OwnedLevelTables newLevelTables();

}  // namespace tio
