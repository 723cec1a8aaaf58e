#pragma once
// Progress of a long conversion: one self-updating line on standard error,
// only when standard error is a terminal, first shown after about a second,
// redrawn at most four times a second and erased at the end (and before any
// diagnostic). It gives the lines converted, the fraction of the window
// passed (from the wavelength codes) and the lines per second. Standard
// output and the files are the same with or without it.
//
// Its cost per line is one compare: the loop calls progressCheck only when
// the record number reaches PROGRESS_CHECK_AT, which stays out of reach
// when no line is shown.

#include <cstdint>

namespace tio {

extern int64_t PROGRESS_CHECK_AT;

// Before the loop's first record.
void startProgress(int64_t firstRecord);
// At record `record`, whose wavelength code is iwl.
void progressCheck(int64_t record, int32_t iwl);
// After the loop: erases the line.
void endProgress();

// Erases the line if it is shown (before a diagnostic line).
void eraseProgressLine();
// The same, async-signal-safe.
void eraseProgressLineFromSignal();

}  // namespace tio
