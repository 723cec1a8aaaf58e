#include "records/leveltables.h"

#include <bit>

#include "records/unitfile.h"

namespace tio {

// The file's little-endian elements are read into native storage unchanged.
static_assert(std::endian::native == std::endian::little, "level tables are read in place");
static_assert(sizeof ETIO_TABLE == ETIO_BYTES && sizeof XJTIO_TABLE == XJTIO_BYTES &&
              sizeof STATETIO_TABLE == STATETIO_BYTES);

double ETIO_TABLE[NISOSLOTS][NLEVELS];
float XJTIO_TABLE[NLEVELS];
unsigned char STATETIO_TABLE[NISOSLOTS][NLEVELS][LEVEL_LABEL_LENGTH];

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
