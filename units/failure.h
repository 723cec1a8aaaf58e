#pragma once
// File failures. A failure is never returned to a caller: it is thrown as a
// UnitFailure and only the program's entry point turns it into the diagnostic
// on standard error and the exit status (the failure number).

#include <string>
#include <vector>

namespace tio {

// Failure numbers (the exit status of a run stopped by the failure).
inline constexpr int FAIL_PERMISSION_DENIED = 9;
inline constexpr int FAIL_REWIND = 20;
inline constexpr int FAIL_END_OF_FILE = 24;
inline constexpr int FAIL_CLOSE = 28;
inline constexpr int FAIL_FILE_NOT_FOUND = 29;
inline constexpr int FAIL_OPEN = 30;
inline constexpr int FAIL_NO_SUCH_RECORD = 36;
inline constexpr int FAIL_WRITE = 38;
inline constexpr int FAIL_READ = 39;
inline constexpr int FAIL_NO_MEMORY = 41;
inline constexpr int FAIL_FILE_NAME = 43;
inline constexpr int FAIL_READ_ONLY = 47;
inline constexpr int FAIL_ORGANIZATION = 51;
inline constexpr int FAIL_BAD_CONTROL_RECORD = 65;
inline constexpr int FAIL_LIST_TOO_LONG = 66;
inline constexpr int FAIL_TOO_MUCH_DATA = 67;
inline constexpr int FAIL_BAD_SETTING = 70;
inline constexpr int FAIL_DAMAGED_OUTPUT = 71;
inline constexpr int FAIL_UNCOUNTED_LINES = 72;
inline constexpr int FAIL_JOURNAL = 73;
inline constexpr int FAIL_LIST_NOT_SORTED = 74;
inline constexpr int FAIL_LINE_COUNT_FULL = 75;
inline constexpr int FAIL_FULL_LINES_AHEAD = 76;
inline constexpr int FAIL_REPEATED_RUN = 77;
inline constexpr int FAIL_LOCKED = 269;

// A failure as it travels from the call that failed to the one place that
// prints it: everything its diagnostic says is in the value.
struct UnitFailure {
  int number;       // row of the failure table
  int unit;         // unit the failed operation was about
  int systemError;  // errno of the refused system call, 0 when none
  std::string detail;  // the offending field and value, when there is one: a line of its own
  // The unit's file, set where it is known: by the unit file or its opening
  // (units/unitfile.h: raiseFileFailure), else by whoever holds the unit's
  // file when the failure reaches it (withFilePath). Empty until then.
  std::string path;
};

// Throws UnitFailure{number, unit, systemError, detail}, its path left for
// the holder of the unit's file to set.
[[noreturn]] void raiseFailure(int number, int unit, int systemError = 0,
                               std::string detail = {});
// Throws UnitFailure{number, unit, systemError, detail, path}.
[[noreturn]] void raiseFailureOn(const std::string& path, int number, int unit, int systemError = 0,
                                 std::string detail = {});

// The diagnostic of a failure, line by line, without the tag and line feeds:
// the system's text (when systemError is set), the detail (when there is
// one), then "severe (N): message, unit U, file PATH" exactly as the failure
// table words it, so that scripts can match it. PATH is failure.path.
std::vector<std::string> failureLines(const UnitFailure& failure);
// The same for a failure that concerns no unit: the detail, then
// "severe (N): message".
std::vector<std::string> settingFailureLines(int number, const std::string& detail);
// The failure of a refused on/off setting (70), which names its variable:
// the detail, then "severe (70): bad VARIABLE setting".
std::vector<std::string> badSettingLines(const std::string& variable, const std::string& detail);

}  // namespace tio
