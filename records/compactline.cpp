/*
 * Packs one compact line into its 32-byte record, each item at a fixed little-endian offset; the
 * eight 4-byte items cover every byte, so the caller's buffer needs no clearing.
 */
#include "records/compactline.h"

#include "records/littleendian.h"

namespace tio {

void encodeCompactLine(const CompactLine& line, unsigned char* data) {
  storeI32(data + COMPACT_OFFSET_IGRID, line.IGRID);
  storeF32(data + COMPACT_OFFSET_STRENGTH, line.strength);
  storeI32(data + COMPACT_OFFSET_MARKER, MOLECULE_CODE);
  storeF32(data + COMPACT_OFFSET_LOGCODE1_VALUE, line.logcode1Value);
  storeF32(data + COMPACT_OFFSET_WIDTH1, line.width1);
  storeF32(data + COMPACT_OFFSET_WIDTH2, line.width2);
  storeF32(data + COMPACT_OFFSET_WIDTH3, line.width3);
  storeF32(data + COMPACT_OFFSET_ZERO, 0.0f);
}

}  // namespace tio
