#pragma once
// The conversion loop's walk over the line list: records ISTART, ISTART + 1,
// ... each read once, in order. Record by record by default (one positioned
// read per record, nothing read ahead); block-buffered, the records up to
// the walk's last are fetched about 1 MiB at a time. Either way record k
// lands whole in IIIIIII, and every failure is the one readPackedLine(k)
// would stop with.

#include <cstdint>

namespace tio {

inline constexpr int64_t WALK_BLOCK_RECORDS = 65536;

// Reads record k of a walk that ends at record `last` into IIIIIII.
void readWalkedLine(int64_t k, int64_t last);

// The 16 bytes of record k when a block read has already brought them,
// else nullptr (always nullptr record by record). Lets the loop look ahead.
const unsigned char* walkedLineAhead(int64_t k);

}  // namespace tio
