#pragma once
// The console report: fixed-width fields without separators.
//   Iw    integer right-aligned in w characters; w asterisks when it does not fit.
//   F12.4 double rounded to 4 decimals (nearest, ties to even, on the exact
//         binary value), right-aligned in 12; "Infinity", "-Infinity", "NaN";
//         12 asterisks when it does not fit; no sign on a value rounding to 0.
// Lines C1..C6 trace the window search and conversion, S1..S4 summarise.

#include <cstdint>
#include <string>

#include "console/console.h"

namespace tio {

std::string formatInteger(int64_t value, int width);  // Iw
std::string formatF12_4(double value);                // F12.4

void reportFirstLine(Console& console, int32_t iwl1, double wl);                  // C1
void reportLastLine(Console& console, int64_t nrec, int32_t iwl, double wl);      // C2
void reportProbe(Console& console, int64_t low, int64_t probed, int64_t high);    // C3
void reportSearchEnd(Console& console, int64_t low, int64_t high, int64_t last);  // C4
void reportStart(Console& console, int64_t istart);                               // C5
void reportFirstConverted(Console& console, double wlsyn);                        // C6
// S1..S4 in order.
void reportSummary(Console& console, int32_t nfull, int32_t nconv, double lastWavelength, int32_t nlines);

}  // namespace tio
