#include "records/linewalk.h"

#include <cstring>

#include "records/blockbuffer.h"
#include "records/linelist.h"
#include "records/unitfile.h"

namespace tio {

namespace {

unsigned char WALK_BLOCK[WALK_BLOCK_RECORDS * PACKED_LINE_LENGTH];
int64_t WALK_FIRST = 0;  // record number of WALK_BLOCK's first record
int64_t WALK_COUNT = 0;  // records in WALK_BLOCK

// Fetches records k.. (at most up to `last`) into WALK_BLOCK; false when the
// block read brought nothing, so the single read can report why.
bool fetchBlock(int64_t k, int64_t last) {
  int64_t wanted = last - k + 1;
  if (wanted > WALK_BLOCK_RECORDS) wanted = WALK_BLOCK_RECORDS;
  if (wanted < 1) wanted = 1;
  int systemError = 0;
  const int64_t got = readDirectBytes(UNIT_LINE_LIST, k, WALK_BLOCK,
                                      static_cast<size_t>(wanted) * PACKED_LINE_LENGTH, &systemError);
  WALK_FIRST = k;
  WALK_COUNT = 0;
  if (got <= 0) return false;
  const size_t tail = static_cast<size_t>(got) % PACKED_LINE_LENGTH;
  // A short final record reads as zero beyond its last byte, as it does alone.
  if (tail != 0) std::memset(WALK_BLOCK + got, 0, PACKED_LINE_LENGTH - tail);
  WALK_COUNT = (got + static_cast<int64_t>(PACKED_LINE_LENGTH) - 1) / static_cast<int64_t>(PACKED_LINE_LENGTH);
  return true;
}

}  // namespace

void readWalkedLine(int64_t k, int64_t last) {
  if (!blockBufferingEnabled()) {
    readPackedLine(k);
    return;
  }
  if (k < WALK_FIRST || k >= WALK_FIRST + WALK_COUNT) {
    if (!fetchBlock(k, last)) {
      readPackedLine(k);  // stops with the failure of record k, or finds it after all
      return;
    }
  }
  std::memcpy(IIIIIII, WALK_BLOCK + (k - WALK_FIRST) * static_cast<int64_t>(PACKED_LINE_LENGTH),
              PACKED_LINE_LENGTH);
}

const unsigned char* walkedLineAhead(int64_t k) {
  if (k < WALK_FIRST || k >= WALK_FIRST + WALK_COUNT) return nullptr;
  return WALK_BLOCK + (k - WALK_FIRST) * static_cast<int64_t>(PACKED_LINE_LENGTH);
}

}  // namespace tio
