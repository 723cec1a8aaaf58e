#include "units/unittable.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tio {

namespace {

// Whether `name` is `prefix` followed by the unit's number in decimal.
constexpr bool spellsUnit(std::string_view name, std::string_view prefix, int number) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(prefix.size());
  int spelled = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    spelled = spelled * 10 + (c - '0');
  }
  return !digits.empty() && digits[0] != '0' && spelled == number;
}

// Every name of the table is its number's: FORTn and fort.n. The framed
// units' record lengths differ, so that a length names its unit.
constexpr bool tableIsSound() {
  for (const UnitRow& row : UNIT_TABLE) {
    if (!spellsUnit(row.variable, "FORT", row.number) || !spellsUnit(row.defaultFile, "fort.", row.number)) return false;
    if ((row.framing == UnitFraming::Sequential) != (row.recordName != nullptr)) return false;
    for (const UnitRow& other : UNIT_TABLE) {
      if (&other != &row && other.number == row.number) return false;
      if (&other != &row && row.framing == UnitFraming::Sequential && other.framing == UnitFraming::Sequential &&
          other.recordLength == row.recordLength) {
        return false;
      }
    }
  }
  return true;
}
static_assert(tableIsSound(), "the unit table names each unit by its number, and each framed unit's length once");

}  // namespace

const UnitRow& unitRow(int unit) {
  const UnitRow* row = findUnitRow(unit);
  if (row == nullptr) throw std::logic_error("unit " + std::to_string(unit) + " is not in the unit table");
  return *row;
}

}  // namespace tio
