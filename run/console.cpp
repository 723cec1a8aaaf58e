#include "run/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "records/linewriter.h"
#include "run/progress.h"

namespace tio {

namespace {

bool REPORT_LOST = false;

// Writes all of text; false when the system refuses.
bool writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, text, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void writeReportLine(std::string_view line) {
  handOverPendingLines();
  if (REPORT_LOST) return;
  char buffer[256];
  const size_t length = line.size() < sizeof buffer - 1 ? line.size() : sizeof buffer - 1;
  std::memcpy(buffer, line.data(), length);
  buffer[length] = '\n';
  if (!writeAll(STDOUT_FILENO, buffer, length + 1)) {
    const int error = errno;
    REPORT_LOST = true;
    writeDiagnosticLine(std::string("warning: console report could not be written: ") + std::strerror(error));
  }
}

void writeDiagnosticLine(std::string_view text) {
  handOverPendingLines();
  eraseProgressLine();  // a diagnostic never lands inside the progress line
  std::string line;
  line.reserve(DIAGNOSTIC_TAG.size() + 2 + text.size() + 1);
  line.append(DIAGNOSTIC_TAG).append(": ").append(text).push_back('\n');
  writeAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace tio
