/*
 * Sends report lines through output_ and everything for standard error through the door.
 * progressShown_ links the two uses of standard error: showProgressLine sets it, and
 * diagnosticLine has the line erased before its own text goes out.
 */
#include "console/console.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "os/systemdoor.h"

namespace tio {

namespace {

constexpr char ERASE[] = "\r\033[K";

}  // namespace

void Console::reportLine(std::string_view line) {
  if (!output_.intact()) return;
  char buffer[256];
  // Keeps one byte for the line feed, so a line of 300 characters is cut to 255 and still ends
  // properly.
  const size_t length = line.size() < sizeof buffer - 1 ? line.size() : sizeof buffer - 1;
  std::memcpy(buffer, line.data(), length);
  buffer[length] = '\n';
  if (!output_.write(std::string_view(buffer, length + 1))) {
    diagnosticLine(std::string("warning: console report could not be written: ") + std::strerror(output_.refusal()));
  }
}

void Console::diagnosticLine(std::string_view text) {
  eraseProgressLine();  // a diagnostic never lands inside the progress line
  std::string line;
  line.reserve(DIAGNOSTIC_TAG.size() + 2 + text.size() + 1);
  line.append(DIAGNOSTIC_TAG).append(": ").append(text).push_back('\n');
  door_->writeWhole(error_, -1, line.data(), line.size());
}

// A lost progress line is no failure.
void Console::showProgressLine(const char* text, size_t length) {
  door_->writeWhole(error_, -1, text, length);
  progressShown_ = 1;
}

void Console::eraseProgressLine() {
  if (progressShown_ == 0) return;
  progressShown_ = 0;
  // sizeof counts the terminating NUL, which must not reach the terminal.
  door_->writeWhole(error_, -1, ERASE, sizeof ERASE - 1);
}

}  // namespace tio
