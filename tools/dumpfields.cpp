/*
 * Describes the bytes of compact and full line records as named, typed fields and turns those
 * fields into text. Two constant tables hold the name, offset, type and count of each field, and
 * compile-time checks hold them to the record lengths. A caller takes a table from compactFields
 * or fullFields, then passes its entries one by one to fieldText with the start of a record's
 * data. fieldText finds the field by its offset and leaves the numbers to elementText. Nothing
 * here changes at run time, so calls can come in any order.
 */
#include "tools/dumpfields.h"

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/littleendian.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using namespace tio;
constexpr FieldType F64 = FieldType::F64;
constexpr FieldType F32 = FieldType::F32;
constexpr FieldType I32 = FieldType::I32;
constexpr FieldType TEXT = FieldType::Text;

// The order here is also the column order in dumpCompact, which relies on IGRID being first.
constexpr FieldDef COMPACT[] = {
    {"IGRID", COMPACT_OFFSET_IGRID, I32, 1},
    {"STRENGTH", COMPACT_OFFSET_STRENGTH, F32, 1},
    {"MOLECULE", COMPACT_OFFSET_MARKER, I32, 1},
    {"TABLOG1", COMPACT_OFFSET_LOGCODE1_VALUE, F32, 1},
    {"WIDTH1", COMPACT_OFFSET_WIDTH1, F32, 1},
    {"WIDTH2", COMPACT_OFFSET_WIDTH2, F32, 1},
    {"WIDTH3", COMPACT_OFFSET_WIDTH3, F32, 1},
    {"ZERO", COMPACT_OFFSET_ZERO, F32, 1},
};

// The last number is a length in bytes for text and a number of elements for the other types.
// Entries must stay in offset order, or coversRecord fails.
constexpr FieldDef FULL[] = {
    {"WLAIR", FULL_OFFSET_WLAIR, F64, 1},
    {"ENERGY1", FULL_OFFSET_ENERGY1, F64, 1},
    {"ENERGY2", FULL_OFFSET_ENERGY2, F64, 1},
    {"LABEL1", FULL_OFFSET_LABEL1, TEXT, LEVEL_LABEL_LENGTH},
    {"BLANKS8", FULL_OFFSET_BLANKS8, TEXT, FULL_BLANKS8_LENGTH},
    {"LABEL2", FULL_OFFSET_LABEL2, TEXT, LEVEL_LABEL_LENGTH},
    {"ISOTOPE_LABEL", FULL_OFFSET_ISOTOPE_LABEL, TEXT, ISOTOPE_LABEL_LENGTH},
    {"BLANKS32", FULL_OFFSET_BLANKS32, TEXT, FULL_BLANKS32_LENGTH},
    {"WLSYN", FULL_OFFSET_WLSYN, F64, 1},
    {"ZERO96", FULL_OFFSET_ZERO96, F64, 1},
    {"ZERO104", FULL_OFFSET_ZERO104, F64, 1},
    {"MOLECULE", FULL_OFFSET_MOLECULE, I32, 1},
    {"ZEROS116", FULL_OFFSET_ZEROS116, I32, FULL_ZEROS116_COUNT},
    {"BRAX", FULL_OFFSET_BRAX, TEXT, FULL_BRAX_LENGTH},
    {"ZERO132", FULL_OFFSET_ZERO132, I32, 1},
    {"ZERO136", FULL_OFFSET_ZERO136, I32, 1},
    {"SIXTEEN", FULL_OFFSET_SIXTEEN, I32, 1},
    {"ZERO144", FULL_OFFSET_ZERO144, F32, 1},
    {"MASSNO", FULL_OFFSET_MASSNO, I32, 1},
    {"X2ISO", FULL_OFFSET_X2ISO, F32, 1},
    {"LOGGF", FULL_OFFSET_LOGGF, F32, 1},
    {"J1", FULL_OFFSET_J1, F32, 1},
    {"J2", FULL_OFFSET_J2, F32, 1},
    {"F822", FULL_OFFSET_822, F32, 1},
    {"TABLOG1", FULL_OFFSET_LOGCODE1_VALUE, F32, 1},
    {"TABLOG2", FULL_OFFSET_LOGCODE2_VALUE, F32, 1},
    {"MINUS_999", FULL_OFFSET_MINUS_999, F32, 1},
    {"LOGWIDTH", FULL_OFFSET_LOGWIDTH, F32, 1},
    {"MINUS_7", FULL_OFFSET_MINUS_7, F32, 1},
    {"ZEROS192", FULL_OFFSET_ZEROS192, F32, FULL_ZEROS192_COUNT},
    {"ZERO216", FULL_OFFSET_ZERO216, I32, 1},
    {"ZERO220", FULL_OFFSET_ZERO220, I32, 1},
};

// A text field of count 8 takes 8 bytes, an F32 field of count 6 takes 24, and a single F64 takes
// 8.
constexpr size_t bytesOf(const FieldDef& field) {
  return field.type == TEXT ? field.count : (field.type == F64 ? 8 : 4) * field.count;
}

// Invariant: each table covers its record exactly, field after field.
template <size_t N>
constexpr bool coversRecord(const FieldDef (&fields)[N], size_t length) {
  size_t at = 0;
  for (const FieldDef& field : fields) {
    // A gap, an overlap or an entry out of order makes the offset differ from the sum of the sizes
    // before it.
    if (field.offset != at) return false;
    at += bytesOf(field);
  }
  // Catches fields missing at the end: the eight 4-byte entries of COMPACT must add up to a record
  // of exactly 32 bytes.
  return at == length;
}
static_assert(coversRecord(COMPACT, COMPACT_LINE_LENGTH));
static_assert(coversRecord(FULL, FULL_LINE_LENGTH));

// Only doubles depend on exact. Text gives an empty string here because fieldText deals with it
// before calling.
std::string elementText(FieldType type, const unsigned char* p, bool exact) {
  switch (type) {
    case FieldType::F64: return exact ? exactText(loadF64(p)) : readableText(loadF64(p));
    case FieldType::F32: return exactText(loadF32(p));
    case FieldType::I32: return std::to_string(loadI32(p));
    case FieldType::Text: break;
  }
  return {};
}

}  // namespace

// The spans point at constants that last as long as the program, so callers may keep them.
std::span<const FieldDef> compactFields() { return COMPACT; }
std::span<const FieldDef> fullFields() { return FULL; }

size_t fieldBytes(const FieldDef& field) { return bytesOf(field); }

// A negative index joins all elements with single spaces; otherwise index counts from 0 and must
// be below field.count, as it is not checked here.
std::string fieldText(const FieldDef& field, const unsigned char* record, bool exact, int index) {
  const unsigned char* p = record + field.offset;
  if (field.type == FieldType::Text) return bytesText(p, field.count);
  // Size of one element: 24 bytes over a count of 3 gives steps of 8. A count of 0 would divide by
  // zero, so each numeric entry needs at least 1.
  const size_t step = bytesOf(field) / field.count;
  if (index >= 0) return elementText(field.type, p + step * static_cast<size_t>(index), exact);
  std::string text;
  for (size_t i = 0; i < field.count; ++i) {
    if (i > 0) text += ' ';
    text += elementText(field.type, p + step * i, exact);
  }
  return text;
}

}  // namespace tiodump
