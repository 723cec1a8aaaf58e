/*
 * Turns a stored field of a raw record into text: the field's offset finds its first element, its
 * width steps to the next, and its type picks the loader and the format.
 */
#include "tools/dumpfields.h"

#include "records/littleendian.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using tio::FieldType;

// Element `p` of `field`: bytes as text, numbers as their values.
std::string elementText(const tio::RecordField& field, const unsigned char* p, bool exact) {
  switch (field.type) {
    case FieldType::I16: return std::to_string(tio::loadI16(p));
    case FieldType::U16: return std::to_string(tio::loadU16(p));
    case FieldType::I32: return std::to_string(tio::loadI32(p));
    case FieldType::F32: return exactText(tio::loadF32(p));
    // Only F64 depends on `exact`; an F32 is printed exactly in readable output too.
    case FieldType::F64: return exact ? exactText(tio::loadF64(p)) : readableText(tio::loadF64(p));
    case FieldType::Bytes: break;
  }
  return bytesText(p, field.width);
}

}  // namespace

std::string fieldText(const tio::RecordField& field, const unsigned char* record, bool exact, int index) {
  const unsigned char* p = record + field.offset;
  // The index counts from 0 and must be below field.count, as it is not checked here.
  if (index >= 0) return elementText(field, p + field.width * static_cast<size_t>(index), exact);
  std::string text;
  for (size_t i = 0; i < field.count; ++i) {
    if (i > 0) text += ' ';
    text += elementText(field, p + field.width * i, exact);
  }
  return text;
}

}  // namespace tiodump
