/*
 * Sends report lines to standard output and diagnostics to standard error, each built with its
 * newline in one buffer. The first refused report write silences later report lines but not
 * diagnostics.
 */
#include "run/console.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "records/systemfiles.h"
#include "run/progress.h"

namespace tio {

namespace {

bool REPORT_LOST = false;

}  // namespace

void writeReportLine(std::string_view line) {
  if (REPORT_LOST) return;
  char buffer[256];
  // A longer line is cut to 255 bytes, which leaves the last of the 256 for the newline.
  const size_t length = line.size() < sizeof buffer - 1 ? line.size() : sizeof buffer - 1;
  std::memcpy(buffer, line.data(), length);
  buffer[length] = '\n';
  const SystemResult written = writeWhole(STANDARD_OUTPUT, -1, buffer, length + 1);
  if (written.refused()) {
    REPORT_LOST = true;
    writeDiagnosticLine(std::string("warning: console report could not be written: ") + std::strerror(written.error));
  }
}

void writeDiagnosticLine(std::string_view text) {
  eraseProgressLine();  // a diagnostic never lands inside the progress line
  std::string line;
  line.reserve(DIAGNOSTIC_TAG.size() + 2 + text.size() + 1);
  line.append(DIAGNOSTIC_TAG).append(": ").append(text).push_back('\n');
  writeWhole(STANDARD_ERROR, -1, line.data(), line.size());
}

}  // namespace tio
