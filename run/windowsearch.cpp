#include "run/windowsearch.h"

#include <cstdint>
#include <cstdio>

#include "console/report.h"
#include "records/records.h"
#include "records/synthesisgrid.h"
#include "units/failure.h"
#include "units/linereader.h"

namespace tio {

namespace {

// Bisection on the sorted codes for the first record at or above IWLBEG;
// returns the last record probed. Each probe is traced (C3), the end too (C4).
int32_t findStart(const UnitFile& lineList, int32_t nrec, int32_t iwlbeg, Console& console) {
  int32_t lo = 1;
  int32_t hi = nrec;
  int32_t mid;
  for (;;) {
    mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
    reportProbe(console, lo, mid, hi);
    if (readLineCode(lineList, mid) >= iwlbeg) {
      hi = mid;
      if (mid - lo < 2) break;
    } else {
      lo = mid;
      if (hi - mid < 2) break;
    }
  }
  reportSearchEnd(console, lo, hi, mid);
  return mid;
}

// A window that misses the list converts nothing and still ends with 0;
// one line on standard error says so, with the window and the list's first
// and last lines, so that a mistyped window (Angstrom for nm, the wrong
// list) is seen.
void warnWindowOutsideList(const ControlRecord& control, const WindowSearch& search, Console& console) {
  char line[1024];  // WLBEG and WLEND may be any finite positive number
  std::snprintf(line, sizeof line,
                "warning: the window %.4f to %.4f nm lies wholly %s the line list (first line %.4f nm, last "
                "%.4f nm, vacuum): no line converted",
                control.WLBEG, control.WLEND, search.place == WindowPlace::BelowList ? "below" : "above",
                WLVAC(search.IWL1), WLVAC(search.lastCode));
  console.diagnosticLine(line);
}

}  // namespace

int64_t findWindowEnd(const UnitFile& lineList, int64_t from, int64_t nrec, int32_t iwlend) {
  // The first record above iwlend lies in (lo, hi]: lo at or below it, hi
  // past it or past the list.
  int64_t lo = from;
  int64_t hi = nrec + 1;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    int32_t code = 0;
    // A refused probe only leaves the end unknown (the progress line then
    // shows none): the conversion's own reads report a refusal that lasts.
    if (readLineCodeStatus(lineList, mid, &code).failure != 0) return 0;
    if (code > iwlend) hi = mid;
    else lo = mid;
  }
  return hi;
}

WindowSearch searchWindow(const UnitFile& lineList, const Window& window, Console& console) {
  WindowSearch search;
  search.IWL1 = readLineCode(lineList, 1);
  if (window.IWLEND < search.IWL1) {
    // Wholly below the list: nothing is reported, but the list is counted
    // for the warning that gives its span.
    search.place = WindowPlace::BelowList;
    search.NREC = countLineRecords(lineList);
    search.lastCode = readLineCode(lineList, search.NREC);
    return search;
  }

  search.NREC = countLineRecords(lineList);
  search.reportedWavelength = WLVAC(search.IWL1);
  reportFirstLine(console, search.IWL1, search.reportedWavelength);

  search.lastCode = readLineCode(lineList, search.NREC);
  search.reportedWavelength = WLVAC(search.lastCode);
  reportLastLine(console, search.NREC, search.lastCode, search.reportedWavelength);
  if (search.lastCode < window.IWLBEG) {
    search.place = WindowPlace::AboveList;
    return search;
  }

  search.ISTART = findStart(lineList, search.NREC, window.IWLBEG, console);
  // The bisection never probes record 1; when record 1 already lies in the
  // window it must still be converted.
  if (search.IWL1 >= window.IWLBEG) search.ISTART = 1;
  reportStart(console, search.ISTART);
  search.convert = true;
  return search;
}

Window windowOf(const ControlRecord& control) {
  Window window{0, 0, 0};
  // WLBEG and WLEND are finite and positive, so both codes fit in int32.
  wavelengthCode(control.WLBEG, &window.IWLBEG);
  wavelengthCode(control.WLEND, &window.IWLEND);
  window.IGRIDBEG = firstGridIndex(control.WLBEG, control.RATIOLG);
  return window;
}

WindowSearch searchRunWindow(const ControlRecord& control, const Window& window, const UnitFile& lineList,
                             Console& console) {
  const WindowSearch search = searchWindow(lineList, window, console);
  if (search.place != WindowPlace::Overlapping) warnWindowOutsideList(control, search, console);
  return search;
}

}  // namespace tio
