#pragma once
// The program's two text channels. Each line is handed to the system whole,
// in one write, as soon as it is complete (no stdio buffering), so it reaches
// a pipe or file in order even if the run stops right after.
//
// Writing a line only writes text: it never touches units 12 and 14, never
// stops the run and never ends the process. A line that speaks of line
// records, and every diagnostic once records may be pending, is preceded by
// an explicit handover at its call site (units/linewriter.h), so a refused
// handover stops the run with 38 before the line is written.
//
// The console also keeps the progress line (console/progress.h) on standard
// error: a diagnostic never lands inside it, and the signal handler erases
// it before the process ends.

#include <csignal>
#include <cstddef>
#include <string_view>

#include "console/standardoutput.h"
#include "os/systemdoor.h"

namespace tio {

// The fixed tag that begins every line on standard error.
inline constexpr std::string_view DIAGNOSTIC_TAG = "tioconv";

class Console {
 public:
  // Writes through `door`, which outlives the console, to standard output
  // and error, or to the descriptors given for them (a test's files).
  explicit Console(SystemDoor& door, int output = STANDARD_OUTPUT, int error = STANDARD_ERROR)
      : door_(&door), output_(door, output), error_(error) {}
  // The descriptor of its diagnostics and progress line.
  int errorDescriptor() const { return error_; }
  SystemDoor& door() const { return *door_; }

  // One line of the console report on standard output. A report that cannot
  // be written never stops the run: the first refusal is said once on
  // standard error and later lines are dropped.
  void reportLine(std::string_view line);

  // One diagnostic line on standard error: "tioconv: " + text + line feed.
  void diagnosticLine(std::string_view text);

  // Draws the progress line over the one shown, if any: `text` starts with a
  // carriage return and ends by clearing the rest of the terminal's line.
  void showProgressLine(const char* text, size_t length);
  // Erases the progress line if it is shown. Async-signal-safe.
  void eraseProgressLine();

 private:
  SystemDoor* door_;
  StandardOutput output_;
  int error_;
  // Read by the signal handler, which erases the line.
  volatile sig_atomic_t progressShown_ = 0;
};

}  // namespace tio
