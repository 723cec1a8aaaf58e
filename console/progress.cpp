/*
 * Draws the progress line and decides how rarely the clock has to be read. startProgress sets
 * checkAt, the record number at which the caller's loop calls progressCheck; each check may redraw
 * the line and then moves checkAt forward by a stride taken from the speed just measured.
 * endProgress puts checkAt out of reach and erases the line. All state lives in the caller's
 * Progress.
 */
#include "console/progress.h"

#include <cstdio>

namespace tio {

namespace {

constexpr double FIRST_SHOWN_AFTER = 1.0;  // seconds
constexpr double REDRAWN_EVERY = 0.25;     // seconds
constexpr double CHECKED_EVERY = 0.05;     // seconds, roughly
constexpr int64_t FIRST_STRIDE = 4096;     // records
constexpr int64_t LEAST_STRIDE = 256;
constexpr int64_t MOST_STRIDE = int64_t{1} << 22;
constexpr double MOST_SECONDS_SHOWN = 359999.0;  // 99 h 59 min 59 s

// "45 s", "3 min 07 s", "2 h 05 min": the time left at the rate so far.
void formatTimeLeft(double seconds, char* text, size_t size) {
  // Written as a negated comparison so that NaN, for which every comparison is false, becomes 0 as
  // well.
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (seconds > MOST_SECONDS_SHOWN) seconds = MOST_SECONDS_SHOWN;
  // Rounded before the unit is chosen, so 59.6 seconds becomes 60 and reads "1 min 00 s", never
  // "60 s".
  const auto whole = static_cast<long>(seconds + 0.5);  // in range: clamped above
  if (whole < 60) {
    std::snprintf(text, size, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, size, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, size, "%ld h %02ld min", whole / 3600, whole % 3600 / 60);
  }
}

void draw(const Progress& p, int64_t record, double elapsed) {
  const int64_t done = record - p.firstRecord;
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  const int tag = static_cast<int>(DIAGNOSTIC_TAG.size());
  char line[200];
  int length = 0;
  if (p.endRecord > p.firstRecord) {
    const int64_t total = p.endRecord - p.firstRecord;
    // Capped so that a record past the window's end cannot show more than 100% or a negative time
    // left.
    const int64_t shown = done < total ? done : total;
    char left[32];
    formatTimeLeft(rate > 0.0 ? static_cast<double>(total - shown) / rate : 0.0, left, sizeof left);
    length = std::snprintf(line, sizeof line, "\r%.*s: %lld of %lld lines (%.1f%%), %.0f lines/s, %s left\033[K", tag,
                           DIAGNOSTIC_TAG.data(), static_cast<long long>(shown), static_cast<long long>(total),
                           100.0 * static_cast<double>(shown) / static_cast<double>(total), rate, left);
  } else {
    length = std::snprintf(line, sizeof line, "\r%.*s: %lld lines, %.0f lines/s\033[K", tag, DIAGNOSTIC_TAG.data(),
                           static_cast<long long>(done), rate);
  }
  if (length <= 0) return;
  // snprintf returns the length the full text would have had, so a cut line is limited to the
  // bytes really in the buffer.
  p.console->showProgressLine(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                              : sizeof line - 1);
}

}  // namespace

Progress startProgress(Console& console, int64_t firstRecord, WindowEndLookup windowEnd, bool onTerminal,
                       const SystemDoor& clock) {
  Progress p{&console, &clock, windowEnd, INT64_MAX, firstRecord, 0, 0.0, 0.0, 0.0, firstRecord};
  if (!onTerminal) return p;
  p.started = p.lastChecked = p.lastDrawn = clock.monotonicSeconds();
  p.checkAt = firstRecord + FIRST_STRIDE;
  return p;
}

void progressCheck(Progress& p, int64_t record) {
  const double now = p.clock->monotonicSeconds();
  if (now - p.started >= FIRST_SHOWN_AFTER && now - p.lastDrawn >= REDRAWN_EVERY) {
    if (p.endRecord == 0) {
      const int64_t end = p.windowEnd.find != nullptr ? p.windowEnd.find(p.windowEnd.context) : 0;
      // Storing -1 for an unknown end keeps the lookup from running again at each redraw, since
      // only 0 asks for it; draw then shows the count and rate without a total.
      p.endRecord = end > 0 ? end : -1;
    }
    draw(p, record, now - p.started);
    p.lastDrawn = now;
  }
  // Aim the next check about CHECKED_EVERY ahead at the rate seen so far.
  const double since = now - p.lastChecked;
  // For example, 4096 records in 0.01 s give 4096 * (0.05 / 0.01) = 20480 records to the next
  // check. When the clock has not moved there is no rate to use, and the longest stride is taken.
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
