#pragma once
// The window search, the step of a run between the checks of its units and
// the conversion: it reads the line list (unit 11) alone, counts its
// records, reports its first and last line and finds the first record of
// the window, ISTART.

#include <cstdint>

#include "console/console.h"
#include "records/controlrecord.h"
#include "units/unitfile.h"

namespace tio {

// The window as line-list codes, and the grid it is placed on.
struct Window {
  int32_t IWLBEG;
  int32_t IWLEND;
  int32_t IGRIDBEG;
};

// Where the window lies against the line list's codes.
enum class WindowPlace { Overlapping, BelowList, AboveList };

// What the window search found.
struct WindowSearch {
  bool convert = false;            // false: nothing to convert
  WindowPlace place = WindowPlace::Overlapping;
  int32_t IWL1 = 0;                // code of record 1
  int32_t NREC = 0;                // records in the line list (counted also for a window below it)
  int32_t lastCode = 0;            // code of record NREC
  int32_t ISTART = 0;              // first record to convert
  double reportedWavelength = 0;   // the last wavelength C1 or C2 reported; 0 when none
};

// The run's window: the codes of WLBEG and WLEND, and the grid index of
// WLBEG. The control record's checks keep all three inside int32.
Window windowOf(const ControlRecord& control);

// The search step of a run: searchWindow on the window of `control`, and
// one warning line when the window misses the list.
WindowSearch searchRunWindow(const ControlRecord& control, const Window& window, const UnitFile& lineList,
                             Console& console);

// Window search: counts the records, reports the first and last line and
// finds ISTART.
WindowSearch searchWindow(const UnitFile& lineList, const Window& window, Console& console);

// The first record above iwlend among from + 1..nrec (nrec + 1 when none),
// by bisection on the sorted codes, for the progress line; 0 when a read is
// refused. It reports nothing and stops nothing.
int64_t findWindowEnd(const UnitFile& lineList, int64_t from, int64_t nrec, int32_t iwlend);

}  // namespace tio
