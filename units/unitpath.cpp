/*
 * Builds a unit's path from its environment variable or default name, and rewords the failure that
 * a blank variable leads to. Both functions trim the value alike, so they agree on what counts as
 * empty.
 */
#include "units/unitpath.h"

#include <cerrno>

#include "os/systemdoor.h"
#include "units/unittable.h"

namespace tio {

namespace {

// Only the space character is dropped; tabs stay part of the name.
std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string unitFilePath(const SystemDoor& door, int unit) {
  const UnitRow& row = unitRow(unit);
  const char* value = door.environmentValue(row.variable);
  std::string name = value != nullptr ? trimBlanks(value) : std::string(row.defaultFile);
  if (name.rfind("~/", 0) == 0) {
    const char* home = door.environmentValue("HOME");
    // The slash is kept from the name: "~/a" with HOME at "/h" gives "/h/a".
    name = std::string(home != nullptr ? home : "") + name.substr(1);
  }
  // An empty name becomes the directory plus "/", so opening it can fail with EISDIR, which
  // withEmptyNameExplained looks for.
  if (name.empty() || name[0] != '/') {
    // A working directory that cannot be named leaves the name relative to
    // it ("./"), never turned into a file at the root of the file system.
    const std::string directory = door.workingDirectory();
    name = (directory.empty() ? std::string(".") : directory) + "/" + name;
  }
  return name;
}

UnitFailure withEmptyNameExplained(const SystemDoor& door, const UnitFailure& failure) {
  const UnitRow* row = findUnitRow(failure.unit);
  if (failure.systemError != EISDIR || row == nullptr) return failure;
  const char* value = door.environmentValue(row->variable);
  if (value == nullptr || !trimBlanks(value).empty()) return failure;
  const std::string variable = row->variable;
  // The system error is set to 0, so the new detail stands in place of EISDIR.
  return {failure.number, failure.unit, 0,
          variable + " is set but empty, so it names the working directory, not a file: unset it (for " +
              row->defaultFile + " in the working directory) or set it to the file's path",
          failure.path};
}

}  // namespace tio
