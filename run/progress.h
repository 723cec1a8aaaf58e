#pragma once
// Progress of a long conversion: one self-updating line on standard error,
// only when standard error is a terminal, first shown after about a second,
// redrawn at most four times a second and erased at the end (and before any
// diagnostic). It gives the lines converted, the fraction of the window
// passed (from the wavelength codes) and the lines per second. Standard
// output and the files are the same with or without it.
//
// Its cost per line is one compare: the loop calls progressCheck only when
// the record number reaches checkAt, which stays out of reach when no line
// is shown. The clock is given to it (a test gives its own), and so is
// whether standard error is a terminal.

#include <cstdint>

#include "run/console.h"

namespace tio {

// Seconds since some fixed moment, never going back.
using ProgressClock = double (*)();
// CLOCK_MONOTONIC, the program's clock.
double monotonicSeconds();
bool standardErrorIsTerminal();

struct Progress {
  Console* console;  // where the line is drawn
  ProgressClock clock;
  int64_t checkAt;  // the next record that looks at the clock
  int32_t iwlbeg;   // the window, for the fraction passed
  int32_t iwlend;
  double started;
  double lastDrawn;
  double lastChecked;
  int64_t lastCheckedRecord;
};

// Before the loop's first record. The line is shown only when `onTerminal`.
Progress startProgress(Console& console, int64_t firstRecord, int32_t iwlbeg, int32_t iwlend, bool onTerminal,
                       ProgressClock clock);
// At record `record`, whose wavelength code is iwl, with nconv lines converted.
void progressCheck(Progress& progress, int64_t record, int32_t iwl, int32_t nconv);
// After the loop: erases the line.
void endProgress(Progress& progress);

}  // namespace tio
