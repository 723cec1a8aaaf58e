#pragma once
// What a synthetic data set is asked to be, and what was made of it.

#include <cstdint>
#include <string>
#include <vector>

namespace tiogen {

struct Options {
  std::string dir;
  int64_t lines = 1000000;
  double rangeFirst = 400.0;  // nm, vacuum, wavelength span of the list
  double rangeLast = 800.0;
  double wlbeg = 500.0;  // nm, the control record's window
  double wlend = 505.0;
  int32_t ifvac = 0;
  int32_t linout = 0;
  uint64_t seed = 1;
  int32_t prefill = 0;   // records already in units 12 and 14; NLINES starts there
  int32_t badCodes = 0;  // records of the window given out-of-range codes
  std::vector<int> shortFinal;  // units whose final record is cut short
  bool force = false;           // write over unit files that are not empty
};

struct Summary {
  int64_t lines = 0;
  int64_t linesInWindow = 0;  // codes from IWLBEG to IWLEND
  int32_t badCodes = 0;       // bad records actually placed
  int32_t iwlFirst = 0;       // codes of the first and last line
  int32_t iwlLast = 0;
};

}  // namespace tiogen
