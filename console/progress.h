#pragma once
// Progress of a long conversion: one self-updating line on standard error,
// only when standard error is a terminal, first shown after about a second,
// redrawn at most four times a second and erased at the end (and before any
// diagnostic). It gives the window's lines done of all its lines, the lines
// per second and the time left. Standard output and the files are the same
// with or without it.
//
// Its cost per line is one compare: the loop calls progressCheck only when
// the record number reaches checkAt, which stays out of reach when no line
// is shown. The window's last record is looked for once, when the line is
// first drawn, so a short run never pays for it. The clock and that lookup
// are given to it (a test gives its own), and so is whether standard error
// is a terminal.

#include <cstdint>

#include "console/console.h"
#include "os/systemdoor.h"

namespace tio {

// The clock is the door's monotonicSeconds (os/systemdoor.h): a test's door
// may keep its own time.

// Finds the first record past the window; 0 when it cannot be known.
struct WindowEndLookup {
  int64_t (*find)(const void* context);
  const void* context;
};

struct Progress {
  Console* console;  // where the line is drawn
  const SystemDoor* clock;
  WindowEndLookup windowEnd;
  int64_t checkAt;      // the next record that looks at the clock
  int64_t firstRecord;  // the window's first record
  int64_t endRecord;    // the first record past the window; 0 before the lookup, -1 not known
  double started;
  double lastDrawn;
  double lastChecked;
  int64_t lastCheckedRecord;
};

// Before the loop's first record. The line is shown only when `onTerminal`.
Progress startProgress(Console& console, int64_t firstRecord, WindowEndLookup windowEnd, bool onTerminal,
                       const SystemDoor& clock);
// At record `record`: the records before it are done.
void progressCheck(Progress& progress, int64_t record);
// After the loop: erases the line.
void endProgress(Progress& progress);

}  // namespace tio
