#include "records/compactline.h"

#include "records/littleendian.h"
#include "records/unitfile.h"

namespace tio {

void writeCompactLine(const CompactLine& line) {
  unsigned char record[COMPACT_LINE_LENGTH];
  storeI32(record + COMPACT_OFFSET_IGRID, line.IGRID);
  storeF32(record + COMPACT_OFFSET_STRENGTH, line.strength);
  storeI32(record + COMPACT_OFFSET_MARKER, MOLECULE_CODE);
  storeF32(record + COMPACT_OFFSET_LOGCODE1_VALUE, line.logcode1Value);
  storeF32(record + COMPACT_OFFSET_WIDTH1, line.width1);
  storeF32(record + COMPACT_OFFSET_WIDTH2, line.width2);
  storeF32(record + COMPACT_OFFSET_WIDTH3, line.width3);
  storeF32(record + COMPACT_OFFSET_ZERO, 0.0f);
  const WriteItem items[] = {{record, COMPACT_LINE_LENGTH}};
  writeRecord(UNIT_COMPACT_LINES, items);
}

}  // namespace tio
