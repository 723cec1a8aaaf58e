#include "units/unitpath.h"

#include <cerrno>
#include <cstdlib>

#include "os/systemfiles.h"

namespace tio {

namespace {

std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string unitFilePath(int unit) {
  const std::string variable = "FORT" + std::to_string(unit);
  const char* value = std::getenv(variable.c_str());
  std::string name = value != nullptr ? trimBlanks(value) : "fort." + std::to_string(unit);
  if (name.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    name = std::string(home != nullptr ? home : "") + name.substr(1);
  }
  if (name.empty() || name[0] != '/') {
    // A working directory that cannot be named leaves the name relative to
    // it ("./"), never turned into a file at the root of the file system.
    const std::string directory = workingDirectory();
    name = (directory.empty() ? std::string(".") : directory) + "/" + name;
  }
  return name;
}

UnitFailure withEmptyNameExplained(const UnitFailure& failure) {
  if (failure.systemError != EISDIR) return failure;
  const std::string variable = "FORT" + std::to_string(failure.unit);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || !trimBlanks(value).empty()) return failure;
  return {failure.number, failure.unit, 0,
          variable + " is set but empty, so it names the working directory, not a file: unset it (for fort." +
              std::to_string(failure.unit) + " in the working directory) or set it to the file's path"};
}

}  // namespace tio
