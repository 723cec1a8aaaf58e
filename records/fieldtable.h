#pragma once
// A record layout's stored fields as one table, field after field: each
// row is a name, a byte offset in the record's data, an element type, an
// element count and the unit of its values. Every layout header builds its
// table from its own named offsets and asserts that the table covers the
// record exactly, so a field cannot be moved, resized or left out of one
// without the other. tiodump names its columns from these tables; what
// each field means is told in the files' documentation, whose tables the
// tests hold to these rows, as they hold the Python reader's layouts.

#include <cstddef>
#include <cstdint>

namespace tio {

// Little-endian integers and IEEE numbers; Bytes are copied as they are.
enum class FieldType : uint8_t { I16, U16, I32, F32, F64, Bytes };

struct RecordField {
  const char* name;
  size_t offset;     // bytes from the start of the record's data
  FieldType type;
  size_t width;      // bytes of one element
  size_t count;      // elements, stored back to back
  const char* unit;  // of the values, "" when they have none

  // The same field as an array of `elements` elements.
  constexpr RecordField times(size_t elements) const {
    RecordField array = *this;
    array.count = elements;
    return array;
  }
};

constexpr size_t fieldBytes(const RecordField& field) { return field.width * field.count; }

constexpr RecordField int16Field(const char* name, size_t offset) {
  return {name, offset, FieldType::I16, 2, 1, ""};
}
constexpr RecordField uint16Field(const char* name, size_t offset) {
  return {name, offset, FieldType::U16, 2, 1, ""};
}
constexpr RecordField int32Field(const char* name, size_t offset, const char* unit = "") {
  return {name, offset, FieldType::I32, 4, 1, unit};
}
constexpr RecordField float32Field(const char* name, size_t offset, const char* unit = "") {
  return {name, offset, FieldType::F32, 4, 1, unit};
}
constexpr RecordField float64Field(const char* name, size_t offset, const char* unit = "") {
  return {name, offset, FieldType::F64, 8, 1, unit};
}
constexpr RecordField bytesField(const char* name, size_t offset, size_t length) {
  return {name, offset, FieldType::Bytes, length, 1, ""};
}

// Whether `fields` cover `length` bytes exactly, each starting where the
// one before it ends.
template <size_t N>
constexpr bool coversRecord(const RecordField (&fields)[N], size_t length) {
  size_t at = 0;
  for (const RecordField& field : fields) {
    if (field.offset != at || field.count == 0) return false;
    at += fieldBytes(field);
  }
  return at == length;
}

// The type's name as the files' documentation writes it.
constexpr const char* fieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::I16: return "int16";
    case FieldType::U16: return "uint16";
    case FieldType::I32: return "int32";
    case FieldType::F32: return "float32";
    case FieldType::F64: return "float64";
    case FieldType::Bytes: break;
  }
  return "bytes";
}

}  // namespace tio
