#pragma once
// Standard output as every program of the system writes it (tioconv's
// report and answers, tiogen's summary, tiodump's dumps and mends): each
// text handed whole to the door, and the first refused or short write kept,
// so that the program's end can say it with the system's words and fail. A
// dump into a full disk or a closed pipe is an export that did not arrive;
// reporting success for it would lose it without a word.
//
// A closed pipe is a refused write here, not a kill: the programs ignore
// SIGPIPE, so `tiodump --csv fort.12 | head` stops dumping at the first
// refused block and ends with one line naming the broken pipe and a status
// that says the output is incomplete.

#include <string_view>

#include "os/systemdoor.h"

namespace tio {

class StandardOutput {
 public:
  // Writes through `door`, which outlives it, to standard output or to the
  // descriptor given (a test's file).
  explicit StandardOutput(SystemDoor& door, int descriptor = STANDARD_OUTPUT) : door_(&door), descriptor_(descriptor) {}

  // Hands `text` to the system whole; false when this or an earlier write
  // was refused (from the first refusal on, text is dropped).
  bool write(std::string_view text);
  // Whether every write so far arrived whole.
  bool intact() const { return refusal_ == 0; }
  // The system's error of the first refused write; 0 when none was.
  int refusal() const { return refusal_; }

  // Text that the program wrote with stdio (printf) reaches the system here;
  // its failure counts as a refused write. Called before the exit.
  void flushStdio();

  // The one line a program ends with when its output did not arrive whole,
  // "PROGRAM: cannot write standard output: REASON", on standard error.
  void sayRefusal(std::string_view program) const;

 private:
  SystemDoor* door_;
  int descriptor_;
  int refusal_ = 0;
};

// The exit status of a program whose work ended with `status`, stdio's text
// flushed first. Output that did not arrive whole is said in the refusal's
// line, and turns a status of 0 into `refusedStatus`; a failure of the work
// keeps its own status.
int statusAfterOutput(StandardOutput& output, std::string_view program, int status, int refusedStatus);

// A closed pipe refuses the next write (EPIPE) rather than ending the
// process, so that the refusal is reported and no work is cut off half-way.
void refuseWritesToClosedPipes();

}  // namespace tio
