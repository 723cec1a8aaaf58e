#include "run/progress.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "run/console.h"
#include "run/run.h"

namespace tio {

int64_t PROGRESS_CHECK_AT = INT64_MAX;

namespace {

constexpr double FIRST_SHOWN_AFTER = 1.0;  // seconds
constexpr double REDRAWN_EVERY = 0.25;     // seconds
constexpr double CHECKED_EVERY = 0.05;     // seconds, roughly
constexpr int64_t FIRST_STRIDE = 4096;     // records
constexpr int64_t LEAST_STRIDE = 256;
constexpr int64_t MOST_STRIDE = int64_t{1} << 22;
constexpr char ERASE[] = "\r\033[K";

volatile sig_atomic_t SHOWN = 0;
double STARTED = 0.0;
double LAST_DRAWN = 0.0;
double LAST_CHECKED = 0.0;
int64_t LAST_CHECKED_RECORD = 0;

double secondsNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void writeAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(STDERR_FILENO, text, length);
    if (put <= 0) return;  // a lost progress line is no failure
    text += put;
    length -= static_cast<size_t>(put);
  }
}

double windowFraction(int32_t iwl) {
  if (IWLEND <= IWLBEG) return 1.0;
  const double fraction = (static_cast<double>(iwl) - IWLBEG) / (static_cast<double>(IWLEND) - IWLBEG);
  return fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

void draw(int32_t iwl, double elapsed) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "\r%.*s: %d lines converted, %5.1f%% of the window, %.0f lines/s\033[K",
                                   static_cast<int>(DIAGNOSTIC_TAG.size()), DIAGNOSTIC_TAG.data(), NCONV, 100.0 * windowFraction(iwl), NCONV / elapsed);
  if (length <= 0) return;
  writeAll(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
  SHOWN = 1;
}

}  // namespace

void startProgress(int64_t firstRecord) {
  SHOWN = 0;
  PROGRESS_CHECK_AT = INT64_MAX;
  if (isatty(STDERR_FILENO) != 1) return;
  STARTED = LAST_CHECKED = LAST_DRAWN = secondsNow();
  LAST_CHECKED_RECORD = firstRecord;
  PROGRESS_CHECK_AT = firstRecord + FIRST_STRIDE;
}

void progressCheck(int64_t record, int32_t iwl) {
  const double now = secondsNow();
  if (now - STARTED >= FIRST_SHOWN_AFTER && now - LAST_DRAWN >= REDRAWN_EVERY) {
    draw(iwl, now - STARTED);
    LAST_DRAWN = now;
  }
  // Aim the next check about CHECKED_EVERY ahead at the rate seen so far.
  const double since = now - LAST_CHECKED;
  double stride = since > 0.0 ? static_cast<double>(record - LAST_CHECKED_RECORD) * (CHECKED_EVERY / since)
                              : static_cast<double>(MOST_STRIDE);
  // Clamped before the conversion, so it is always in range.
  if (!(stride >= static_cast<double>(LEAST_STRIDE))) stride = static_cast<double>(LEAST_STRIDE);
  if (stride > static_cast<double>(MOST_STRIDE)) stride = static_cast<double>(MOST_STRIDE);
  LAST_CHECKED = now;
  LAST_CHECKED_RECORD = record;
  PROGRESS_CHECK_AT = record + static_cast<int64_t>(stride);
}

void endProgress() {
  PROGRESS_CHECK_AT = INT64_MAX;
  eraseProgressLine();
}

void eraseProgressLine() {
  if (SHOWN == 0) return;
  SHOWN = 0;
  writeAll(ERASE, sizeof ERASE - 1);
}

void eraseProgressLineFromSignal() {
  if (SHOWN == 0) return;
  SHOWN = 0;
  const ssize_t ignored = write(STDERR_FILENO, ERASE, sizeof ERASE - 1);
  (void)ignored;
}

}  // namespace tio
