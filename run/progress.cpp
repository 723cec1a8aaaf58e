/*
 * Paces and draws the one-line progress display of a conversion loop. startProgress sets checkAt
 * to a record number; once the loop reaches it, progressCheck reads the clock, redraws if enough
 * time has passed, and moves checkAt ahead by a stride fitted to the measured speed. Checks are
 * aimed closer together than redraws, so a due redraw is not held up long. endProgress puts
 * checkAt out of reach and erases the line.
 */
#include "run/progress.h"

#include <time.h>

#include <cstdio>

#include "records/systemfiles.h"

namespace tio {

namespace {

constexpr double FIRST_SHOWN_AFTER = 1.0;  // seconds
constexpr double REDRAWN_EVERY = 0.25;     // seconds
constexpr double CHECKED_EVERY = 0.05;     // seconds, roughly
constexpr int64_t FIRST_STRIDE = 4096;     // records
constexpr int64_t LEAST_STRIDE = 256;
constexpr int64_t MOST_STRIDE = int64_t{1} << 22;

double windowFraction(const Progress& p, int32_t iwl) {
  if (p.iwlend <= p.iwlbeg) return 1.0;
  // Both differences are taken in double, since codes far apart could overflow int32_t. In a
  // window of 100 to 300, code 150 gives 50 / 200 = 0.25.
  const double fraction =
      (static_cast<double>(iwl) - p.iwlbeg) / (static_cast<double>(p.iwlend) - p.iwlbeg);
  return fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

void draw(const Progress& p, int32_t iwl, int32_t nconv, double elapsed) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "\r%.*s: %d lines converted, %5.1f%% of the window, %.0f lines/s\033[K",
                                   static_cast<int>(DIAGNOSTIC_TAG.size()), DIAGNOSTIC_TAG.data(), nconv, 100.0 * windowFraction(p, iwl), nconv / elapsed);
  if (length <= 0) return;
  // snprintf returns the length the full text needs, so a cut line is passed on as the 159
  // characters held.
  p.console->showProgressLine(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                              : sizeof line - 1);
}

}  // namespace

double monotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool standardErrorIsTerminal() { return isTerminal(STANDARD_ERROR); }

Progress startProgress(Console& console, int64_t firstRecord, int32_t iwlbeg, int32_t iwlend, bool onTerminal,
                       ProgressClock clock) {
  Progress p{&console, clock, INT64_MAX, iwlbeg, iwlend, 0.0, 0.0, 0.0, firstRecord};
  if (!onTerminal) return p;
  p.started = p.lastChecked = p.lastDrawn = clock();
  p.checkAt = firstRecord + FIRST_STRIDE;
  return p;
}

void progressCheck(Progress& p, int64_t record, int32_t iwl, int32_t nconv) {
  const double now = p.clock();
  if (now - p.started >= FIRST_SHOWN_AFTER && now - p.lastDrawn >= REDRAWN_EVERY) {
    draw(p, iwl, nconv, now - p.started);
    p.lastDrawn = now;
  }
  // Aim the next check about CHECKED_EVERY ahead at the rate seen so far.
  const double since = now - p.lastChecked;
  // 4096 records in 0.01 s give 4096 * (0.05 / 0.01) = 20480 records to the next check. A clock
  // that has not advanced gives no rate to divide by, so the longest stride is taken.
  double stride = since > 0.0 ? static_cast<double>(record - p.lastCheckedRecord) * (CHECKED_EVERY / since)
                              : static_cast<double>(MOST_STRIDE);
  // Clamped before the conversion, so it is always in range.
  if (!(stride >= static_cast<double>(LEAST_STRIDE))) stride = static_cast<double>(LEAST_STRIDE);
  if (stride > static_cast<double>(MOST_STRIDE)) stride = static_cast<double>(MOST_STRIDE);
  p.lastChecked = now;
  p.lastCheckedRecord = record;
  p.checkAt = record + static_cast<int64_t>(stride);
}

void endProgress(Progress& p) {
  p.checkAt = INT64_MAX;
  p.console->eraseProgressLine();
}

}  // namespace tio
