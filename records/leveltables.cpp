#include "records/leveltables.h"

#include <bit>
#include <type_traits>

#include "records/hugepages.h"

namespace tio {

// The file's little-endian elements are read into native storage unchanged,
// the three tables each at its place in the record.
static_assert(std::endian::native == std::endian::little, "level tables are read in place");
static_assert(sizeof LevelTables::ETIO == ETIO_BYTES && sizeof LevelTables::XJTIO == XJTIO_BYTES &&
              sizeof LevelTables::STATETIO == STATETIO_BYTES && sizeof(LevelTables) == LEVEL_TABLES_LENGTH);

static_assert(std::is_trivial_v<LevelTables>, "the tables live in the memory as mapped, with no constructor");

void ReleaseLevelTables::operator()(LevelTables* tables) const { releaseHugePageMemory(tables, sizeof(LevelTables)); }

// The mapping's zero bytes are zero in every table, as in static storage;
// a clear or a constructor would touch every page.
OwnedLevelTables newLevelTables() {
  return OwnedLevelTables(static_cast<LevelTables*>(allocateHugePageMemory(sizeof(LevelTables))));
}

}  // namespace tio
