#include "units/failure.h"

#include <algorithm>
#include <cstring>

namespace tio {

namespace {

struct FailureRow {
  int number;
  // Every message goes on with ", unit %d, file %s"; the settings' one
  // names its variable where it says %s.
  const char* message;
};

// The failure table. Failures 65 to 77 are this program's own additions: a
// control record it cannot compute with, a line list longer than int32
// record numbers can address, a bad FORTBUFFERED setting, an output file
// that does not end on whole records, cut short or zero-filled (appending
// after it would make every new record unreadable), a control record whose
// NLINES is not the number of records in unit 12, a rerun journal written
// for other files, a line list out of order where the window ends or inside
// it (a damaged code would end the window early without a word), a
// count of lines that int32 NLINES cannot hold, a unit 14 with more full
// records than unit 12 has compact ones (the synthesis would pair a compact
// record with another line's full record), and a run whose records already
// end the line buffer (a finished run started again).
constexpr FailureRow FAILURE_TABLE[] = {
    {FAIL_FILE_NOT_FOUND, "file not found"},
    {FAIL_PERMISSION_DENIED, "permission to access file denied"},
    {FAIL_FILE_NAME, "file name specification error"},
    {FAIL_OPEN, "open failure"},
    {FAIL_ORGANIZATION, "inconsistent file organization"},
    {FAIL_LOCKED, "An other process has this file locked for shared/exclusive use"},
    {FAIL_END_OF_FILE, "end-of-file during read"},
    {FAIL_TOO_MUCH_DATA, "input statement requires too much data"},
    {FAIL_NO_SUCH_RECORD, "attempt to access non-existent record"},
    {FAIL_READ, "error during read"},
    {FAIL_WRITE, "error during write"},
    {FAIL_NO_MEMORY, "insufficient virtual memory"},
    {FAIL_READ_ONLY, "write to READONLY file"},
    {FAIL_REWIND, "REWIND error"},
    {FAIL_CLOSE, "CLOSE error"},
    {FAIL_BAD_CONTROL_RECORD, "control record field out of range"},
    {FAIL_LIST_TOO_LONG, "line list holds more records than record numbers can address"},
    {FAIL_BAD_SETTING, "bad %s setting"},  // %s: the variable
    {FAIL_DAMAGED_OUTPUT, "output file ends inside a record"},
    {FAIL_UNCOUNTED_LINES, "control record does not count the line buffer"},
    {FAIL_JOURNAL, "rerun journal does not describe these files"},
    {FAIL_LIST_NOT_SORTED, "line list not sorted"},
    {FAIL_LINE_COUNT_FULL, "line count would pass 2147483647"},
    {FAIL_FULL_LINES_AHEAD, "unit 14 holds more records than the line buffer"},
    {FAIL_REPEATED_RUN, "this run's records already end the line buffer"},
};

const char* messageOf(int number) {
  for (const FailureRow& row : FAILURE_TABLE) {
    if (row.number == number) return row.message;
  }
  return "unknown failure";
}

std::string severeLine(int number) { return "severe (" + std::to_string(number) + "): " + messageOf(number); }

}  // namespace

void raiseFailure(int number, int unit, int systemError, std::string detail) {
  throw UnitFailure{number, unit, systemError, std::move(detail), {}};
}

void raiseFailureOn(const std::string& path, int number, int unit, int systemError, std::string detail) {
  throw UnitFailure{number, unit, systemError, std::move(detail), path};
}

std::vector<std::string> failureLines(const UnitFailure& failure) {
  std::vector<std::string> lines;
  if (failure.systemError != 0) lines.emplace_back(std::strerror(failure.systemError));
  // A detail of several lines (two readings of the same files) is one line
  // of the diagnostic each.
  for (size_t start = 0; start < failure.detail.size();) {
    const size_t end = std::min(failure.detail.find('\n', start), failure.detail.size());
    lines.push_back(failure.detail.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(severeLine(failure.number) + ", unit " + std::to_string(failure.unit) + ", file " + failure.path);
  return lines;
}

std::vector<std::string> settingFailureLines(int number, const std::string& detail) {
  return {detail, severeLine(number)};
}

std::vector<std::string> badSettingLines(const std::string& variable, const std::string& detail) {
  std::string severe = severeLine(FAIL_BAD_SETTING);
  severe.replace(severe.find("%s"), 2, variable);
  return {detail, severe};
}

}  // namespace tio
