#pragma once
// Compact line record, appended to unit 12: 32 data bytes, eight 4-byte
// little-endian items:
//   0 IGRID int32 | 4 strength float32 | 8 366 int32 | 12 TABLOG(LOGCODE1) float32 |
//   16 first width float32 | 20 second width float32 | 24 third width float32 | 28 0.0 float32

#include <cstddef>
#include <cstdint>

#include "records/fieldtable.h"
#include "records/littleendian.h"

namespace tio {

inline constexpr size_t COMPACT_LINE_LENGTH = 32;
inline constexpr size_t COMPACT_OFFSET_IGRID = 0;
inline constexpr size_t COMPACT_OFFSET_STRENGTH = 4;
inline constexpr size_t COMPACT_OFFSET_MARKER = 8;
inline constexpr size_t COMPACT_OFFSET_LOGCODE1_VALUE = 12;
inline constexpr size_t COMPACT_OFFSET_WIDTH1 = 16;
inline constexpr size_t COMPACT_OFFSET_WIDTH2 = 20;
inline constexpr size_t COMPACT_OFFSET_WIDTH3 = 24;
inline constexpr size_t COMPACT_OFFSET_ZERO = 28;

// The record's fields by the names tiodump prints.
inline constexpr RecordField COMPACT_LINE_FIELDS[] = {
    int32Field("IGRID", COMPACT_OFFSET_IGRID),
    float32Field("STRENGTH", COMPACT_OFFSET_STRENGTH, "cm²"),
    int32Field("MOLECULE", COMPACT_OFFSET_MARKER),
    float32Field("TABLOG1", COMPACT_OFFSET_LOGCODE1_VALUE, "cm⁻¹"),
    float32Field("WIDTH1", COMPACT_OFFSET_WIDTH1),
    float32Field("WIDTH2", COMPACT_OFFSET_WIDTH2),
    float32Field("WIDTH3", COMPACT_OFFSET_WIDTH3),
    float32Field("ZERO", COMPACT_OFFSET_ZERO),
};
static_assert(coversRecord(COMPACT_LINE_FIELDS, COMPACT_LINE_LENGTH));
// The molecule's code in the pipeline, item 3 of every compact record.
inline constexpr int32_t MOLECULE_CODE = 366;

// Isotopic fractions of slots 1..5 (masses 46..50), single precision.
inline constexpr float XISO[5] = {0.0793f, 0.0728f, 0.7394f, 0.0551f, 0.0534f};

struct CompactLine {
  int32_t IGRID;
  float strength;
  float logcode1Value;  // TABLOG(LOGCODE1)
  float width1;         // TABLOG(LOGCODE3) / FREQ4PI
  float width2;         // TABLOG(1) / FREQ4PI
  float width3;         // TABLOG(9384) / FREQ4PI
};

// The record's 32 data bytes, items 3 and 8 fixed. Inline: the conversion
// places one a line, and a call costs a third of it.
inline void encodeCompactLine(const CompactLine& line, unsigned char* data) {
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
