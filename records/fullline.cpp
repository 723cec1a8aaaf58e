#include "records/fullline.h"

#include <array>
#include <cstring>

#include "records/compactline.h"
#include "records/littleendian.h"

namespace tio {

namespace {

constexpr int32_t FULL_SIXTEEN = 16;
constexpr float FULL_822 = 822.0f;
constexpr float FULL_MINUS_999 = -9.99f;
constexpr float FULL_MINUS_7 = -7.0f;

using FullRecordBytes = std::array<unsigned char, FULL_LINE_LENGTH>;

// The start fields, the same in every record, and every field a line
// always stores zero. The level labels stay zero bytes until a line's are
// copied.
FullRecordBytes startFields() {
  FullRecordBytes bytes{};
  unsigned char* r = bytes.data();
  std::memset(r + FULL_OFFSET_BLANKS8, ' ', FULL_BLANKS8_LENGTH);
  std::memset(r + FULL_OFFSET_ISOTOPE_LABEL, ' ', ISOTOPE_LABEL_LENGTH);
  std::memset(r + FULL_OFFSET_BLANKS32, ' ', FULL_BLANKS32_LENGTH);
  storeI32(r + FULL_OFFSET_MOLECULE, MOLECULE_CODE);
  std::memcpy(r + FULL_OFFSET_BRAX, "BRAX", FULL_BRAX_LENGTH);
  storeI32(r + FULL_OFFSET_ZERO132, 0);
  storeI32(r + FULL_OFFSET_ZERO136, 0);
  storeI32(r + FULL_OFFSET_SIXTEEN, FULL_SIXTEEN);
  storeF32(r + FULL_OFFSET_ZERO144, 0.0f);
  storeF32(r + FULL_OFFSET_822, FULL_822);
  storeF32(r + FULL_OFFSET_MINUS_999, FULL_MINUS_999);
  storeF32(r + FULL_OFFSET_MINUS_7, FULL_MINUS_7);
  for (size_t i = 0; i < FULL_ZEROS192_COUNT; ++i) storeF32(r + FULL_OFFSET_ZEROS192 + 4 * i, 0.0f);
  storeI32(r + FULL_OFFSET_ZERO216, 0);
  return bytes;
}

}  // namespace

const std::array<unsigned char, FULL_LINE_LENGTH> fullline::START_FIELDS = startFields();

}  // namespace tio
