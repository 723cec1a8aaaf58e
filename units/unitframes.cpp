/*
 * Turns rows of the unit table into frame rules and puts the result of a frame scan into words.
 * One lookup by exact record length serves both the reverse mapping to a unit number and the
 * record name added to a wrong-length message. It relies on the framed rows having distinct
 * lengths, so the first match is the only one.
 */
#include "units/unitframes.h"

#include <stdexcept>

#include "units/unittable.h"

namespace tio {

namespace {

constexpr FrameRule ruleOf(const UnitRow& row) { return {row.number, row.recordLength, row.exactLength}; }

// The framed unit whose records the system writes `dataLength` bytes long.
const UnitRow* framedRowOfLength(uint64_t dataLength) {
  for (const UnitRow& row : UNIT_TABLE) {
    // The length must be equal even for a unit whose rule is a minimum: 2848 finds unit 93, 2849
    // finds nothing.
    if (row.framing == UnitFraming::Sequential && row.recordLength == dataLength) return &row;
  }
  return nullptr;
}

// The leading blank is part of the result, so an unknown length adds nothing to the sentence;
// framed rows have a non-null recordName.
std::string lengthName(uint64_t dataLength) {
  const UnitRow* row = framedRowOfLength(dataLength);
  return row != nullptr ? std::string(" (") + row->recordName + ")" : std::string();
}

}  // namespace

FrameRule frameRuleOf(int unit) {
  const UnitRow* row = findUnitRow(unit);
  if (row == nullptr || row->framing != UnitFraming::Sequential) {
    throw std::logic_error("unit " + std::to_string(unit) + " has no framed records");
  }
  return ruleOf(*row);
}

int unitOfRecordLength(uint64_t dataLength) {
  const UnitRow* row = framedRowOfLength(dataLength);
  return row != nullptr ? row->number : 0;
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
      // A count of 2848 on unit 12 reads "a record of 2848 data bytes (a control record), unit 12
      // holds 32".
      return "a record of " + count + (scan.count == 1 ? " data byte" : " data bytes") + lengthName(static_cast<uint64_t>(scan.count)) + ", unit " +
             std::to_string(rule.unit) + (rule.exact ? " holds " : " needs at least ") +
             std::to_string(rule.dataLength);
    case FrameKind::CountMismatch:
      // The trailing count follows the leading one and the data: for a record at offset 100 with
      // count 32, that is 132 plus FRAME_COUNT_LENGTH.
      return "broken frame: trailing count " + std::to_string(scan.trailingCount) + " at offset " +
             std::to_string(offset + FRAME_COUNT_LENGTH + static_cast<uint64_t>(scan.count)) +
             " differs from the leading count " + count;
  }
  // Reached only by a kind that has no case above.
  return "damaged record";
}

}  // namespace tio
