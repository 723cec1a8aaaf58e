/*
 * Builds the 224 bytes of a full line record in two layers. A template with the blanks, the marker
 * text and the fixed numbers is made once at program start. encodeFullLine copies it over the
 * whole destination, then writes one line's values on top. The buffer may therefore hold anything
 * beforehand, and gaps that no store reaches come out zero.
 */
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

// The start fields, the same in every record; everything else zero until a
// line sets it. The level labels stay zero bytes until a line's are copied.
FullRecordBytes startFields() {
  FullRecordBytes bytes{};
  unsigned char* r = bytes.data();
  std::memset(r + FULL_OFFSET_BLANKS8, ' ', FULL_BLANKS8_LENGTH);
  std::memset(r + FULL_OFFSET_ISOTOPE_LABEL, ' ', ISOTOPE_LABEL_LENGTH);
  std::memset(r + FULL_OFFSET_BLANKS32, ' ', FULL_BLANKS32_LENGTH);
  std::memcpy(r + FULL_OFFSET_BRAX, "BRAX", FULL_BRAX_LENGTH);
  storeI32(r + FULL_OFFSET_ZERO132, 0);
  storeI32(r + FULL_OFFSET_ZERO136, 0);
  storeI32(r + FULL_OFFSET_SIXTEEN, FULL_SIXTEEN);
  storeF32(r + FULL_OFFSET_ZERO144, 0.0f);
  storeF32(r + FULL_OFFSET_822, FULL_822);
  // Six floats four bytes apart, at 192, 196 and so on to 212, so the last ends just where the
  // integer at 216 begins.
  for (size_t i = 0; i < FULL_ZEROS192_COUNT; ++i) storeF32(r + FULL_OFFSET_ZEROS192 + 4 * i, 0.0f);
  storeI32(r + FULL_OFFSET_ZERO216, 0);
  return bytes;
}

// Filled during static initialisation, so encodeFullLine must not be called from another file's
// static initialiser, which could run first.
const FullRecordBytes START_FIELDS = startFields();

}  // namespace

void encodeFullLine(const FullLine& line, unsigned char* r) {
  // Must precede the stores below, since it overwrites every byte of the record.
  std::memcpy(r, START_FIELDS.data(), FULL_LINE_LENGTH);
  storeF64(r + FULL_OFFSET_WLAIR, line.WLAIR);
  storeF64(r + FULL_OFFSET_WLSYN, line.WLSYN);
  storeI32(r + FULL_OFFSET_MOLECULE, MOLECULE_CODE);
  storeI32(r + FULL_OFFSET_MASSNO, line.MASSNO);
  storeF32(r + FULL_OFFSET_X2ISO, line.x2iso);
  storeF32(r + FULL_OFFSET_LOGCODE1_VALUE, line.logcode1Value);
  storeF64(r + FULL_OFFSET_ENERGY1, line.energy1);
  storeF64(r + FULL_OFFSET_ENERGY2, line.energy2);
  std::memcpy(r + FULL_OFFSET_LABEL1, line.label1, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(r + FULL_OFFSET_LABEL2, line.label2, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(r + FULL_OFFSET_ISOTOPE_LABEL, line.isotopeLabel, ISOTOPE_LABEL_LENGTH);
  storeF32(r + FULL_OFFSET_LOGGF, line.loggf);
  storeF32(r + FULL_OFFSET_J1, line.j1);
  storeF32(r + FULL_OFFSET_J2, line.j2);
  storeF32(r + FULL_OFFSET_LOGCODE2_VALUE, line.logcode2Value);
  storeF32(r + FULL_OFFSET_MINUS_999, FULL_MINUS_999);
  storeF32(r + FULL_OFFSET_LOGWIDTH, line.logwidth);
  storeF32(r + FULL_OFFSET_MINUS_7, FULL_MINUS_7);
}

}  // namespace tio
