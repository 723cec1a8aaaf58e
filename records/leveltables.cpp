#include "records/leveltables.h"

#include <bit>

namespace tio {

// The file's little-endian elements are read into native storage unchanged.
static_assert(std::endian::native == std::endian::little, "level tables are read in place");
static_assert(sizeof ETIO_TABLE == ETIO_BYTES && sizeof XJTIO_TABLE == XJTIO_BYTES &&
              sizeof STATETIO_TABLE == STATETIO_BYTES);

double ETIO_TABLE[NISOSLOTS][NLEVELS];
float XJTIO_TABLE[NLEVELS];
unsigned char STATETIO_TABLE[NISOSLOTS][NLEVELS][LEVEL_LABEL_LENGTH];

}  // namespace tio
