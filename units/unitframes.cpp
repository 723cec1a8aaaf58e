#include "units/unitframes.h"

#include <stdexcept>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "units/unitnumbers.h"

namespace tio {

namespace {

struct UnitFrameRow {
  FrameRule rule;
  const char* recordName;  // what a record of the rule's length is
};

// The framed units: the lengths the system writes, and what each is.
constexpr UnitFrameRow UNIT_FRAMES[] = {
    {{UNIT_COMPACT_LINES, COMPACT_LINE_LENGTH, true}, "a compact line record of unit 12"},
    {{UNIT_FULL_LINES, FULL_LINE_LENGTH, true}, "a full line record of unit 14"},
    {{UNIT_CONTROL, CONTROL_RECORD_LENGTH, false}, "a control record"},
    {{UNIT_LEVEL_TABLES, LEVEL_TABLES_LENGTH, false}, "the level tables"},
};

const UnitFrameRow* rowOfLength(uint64_t dataLength) {
  for (const UnitFrameRow& row : UNIT_FRAMES) {
    if (row.rule.dataLength == dataLength) return &row;
  }
  return nullptr;
}

std::string lengthName(uint64_t dataLength) {
  const UnitFrameRow* row = rowOfLength(dataLength);
  return row != nullptr ? std::string(" (") + row->recordName + ")" : std::string();
}

}  // namespace

FrameRule frameRuleOf(int unit) {
  for (const UnitFrameRow& row : UNIT_FRAMES) {
    if (row.rule.unit == unit) return row.rule;
  }
  throw std::logic_error("unit " + std::to_string(unit) + " has no framed records");
}

int unitOfRecordLength(uint64_t dataLength) {
  const UnitFrameRow* row = rowOfLength(dataLength);
  return row != nullptr ? row->rule.unit : 0;
}

std::string frameDamageText(const FrameScan& scan, uint64_t offset, FrameRule rule) {
  const std::string count = std::to_string(scan.count);
  switch (scan.kind) {
    case FrameKind::Whole:
      return "a whole record";
    case FrameKind::NoCount:
      return "short final record: " + std::to_string(scan.available) + " bytes where a record count belongs";
    case FrameKind::InPieces:
      return "broken frame: record count " + count + " (a record in pieces)";
    case FrameKind::Truncated:
      return "short final record: count " + count + " needs " +
             std::to_string(framedLength(static_cast<uint64_t>(scan.count))) + " bytes, the file has " +
             std::to_string(scan.available) + " from here";
    case FrameKind::EndOfFileMark:
      return "an end-of-file mark (a record of one data byte, 0x1A)";
    case FrameKind::Empty:
      return "a record of 0 data bytes";
    case FrameKind::WrongLength:
      return "a record of " + count + (scan.count == 1 ? " data byte" : " data bytes") + lengthName(static_cast<uint64_t>(scan.count)) + ", unit " +
             std::to_string(rule.unit) + (rule.exact ? " holds " : " needs at least ") +
             std::to_string(rule.dataLength);
    case FrameKind::CountMismatch:
      return "broken frame: trailing count " + std::to_string(scan.trailingCount) + " at offset " +
             std::to_string(offset + FRAME_COUNT_LENGTH + static_cast<uint64_t>(scan.count)) +
             " differs from the leading count " + count;
  }
  return "damaged record";
}

}  // namespace tio
