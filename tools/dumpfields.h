#pragma once
// Field tables of the fixed record layouts, built from the offsets of
// records/, so tiodump names every field without a second copy of a layout.

#include <cstddef>
#include <span>
#include <string>

namespace tiodump {

enum class FieldType { F64, F32, I32, Text };

struct FieldDef {
  const char* name;
  size_t offset;
  FieldType type;
  size_t count;  // elements (bytes for text)
};

size_t fieldBytes(const FieldDef& field);

// A field's value: exact text for CSV, readable text otherwise; arrays as
// space-separated elements (element i alone when index >= 0).
std::string fieldText(const FieldDef& field, const unsigned char* record, bool exact, int index = -1);

// The fields of the compact (32-byte) and full (224-byte) line records.
std::span<const FieldDef> compactFields();
std::span<const FieldDef> fullFields();

}  // namespace tiodump
