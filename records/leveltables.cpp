#include "records/leveltables.h"

#include <bit>
#include <type_traits>

namespace tio {

// The file's little-endian elements are read into native storage unchanged,
// the three tables each at its place in the record.
static_assert(std::endian::native == std::endian::little, "level tables are read in place");
static_assert(sizeof LevelTables::ETIO == ETIO_BYTES && sizeof LevelTables::XJTIO == XJTIO_BYTES &&
              sizeof LevelTables::STATETIO == STATETIO_BYTES && sizeof(LevelTables) == LEVEL_TABLES_LENGTH);

static_assert(std::is_trivial_v<LevelTables>, "the tables live in the memory as mapped, with no constructor");

}  // namespace tio
