#include "run/unitvariables.h"

#include <string_view>

#include "console/console.h"
#include "units/unittable.h"

namespace tio {

namespace {

// More digits than any unit number has with a few leading zeros: longer
// numbers are no spelling of a unit.
constexpr size_t MOST_DIGITS = 6;

bool startsWithFortInAnyCase(std::string_view name) {
  constexpr std::string_view FORT = "fort";
  if (name.size() < FORT.size()) return false;
  for (size_t i = 0; i < FORT.size(); ++i) {
    if ((name[i] | 0x20) != FORT[i]) return false;
  }
  return true;
}

// The unit a variable's name spells, as FORT (any case), an optional '_' or
// '.', and digits; 0 when it spells none.
int unitSpelled(std::string_view name) {
  if (!startsWithFortInAnyCase(name)) return 0;
  std::string_view digits = name.substr(4);
  if (!digits.empty() && (digits[0] == '_' || digits[0] == '.')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > MOST_DIGITS) return 0;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string warningFor(const SystemDoor& door, std::string_view name, const UnitRow& unit) {
  std::string warning = "warning: " + std::string(name) + " is not read: unit " + std::to_string(unit.number) +
                        " is named by " + unit.variable + " only, ";
  const char* value = door.environmentValue(unit.variable);
  if (value != nullptr) return warning + "set here to \"" + value + "\"";
  return warning + "unset here, so the run uses " + unit.defaultFile + " in the working directory";
}

}  // namespace

std::vector<std::string> unitVariableWarnings(const SystemDoor& door) {
  std::vector<std::string> warnings;
  for (const char* const* entry = door.environmentEntries(); entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    const UnitRow* unit = findUnitRow(unitSpelled(name));
    if (unit != nullptr && name != unit->variable) warnings.push_back(warningFor(door, name, *unit));
  }
  return warnings;
}

void warnAboutUnitVariables(const SystemDoor& door, Console& console) {
  for (const std::string& warning : unitVariableWarnings(door)) console.diagnosticLine(warning);
}

}  // namespace tio
