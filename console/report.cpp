/*
 * Builds the report's fixed-width lines and passes each to Console::reportLine. The number
 * formatters share rightAligned, which pads on the left or, when the text is too long, fills the
 * field with asterisks, so a field keeps its width and later columns stay in place.
 */
#include "console/report.h"

#include <cmath>
#include <cstdio>

#include "console/console.h"

namespace tio {

namespace {

constexpr int F12_WIDTH = 12;

std::string rightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

}  // namespace

std::string formatInteger(int64_t value, int width) {
  return rightAligned(std::to_string(value), width);
}

std::string formatF12_4(double value) {
  // NaN and infinity are handled before the magnitude test, which would turn an infinity into
  // asterisks and let NaN through to printf's own spelling.
  if (std::isnan(value)) return rightAligned("NaN", F12_WIDTH);
  if (std::isinf(value)) return rightAligned(value < 0 ? "-Infinity" : "Infinity", F12_WIDTH);
  // Beyond this magnitude the text cannot fit; it also bounds the buffer.
  if (std::fabs(value) >= 1.0e12) return std::string(F12_WIDTH, '*');
  // Below 1e12 the text has at most 12 digits, a sign, the point and 4 decimals, which fits
  // easily.
  char text[32];
  // printf rounds the exact binary value to nearest, ties to even.
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string digits = text;
  // A small negative such as -0.00003 rounds to "-0.0000"; its sign is dropped here.
  if (digits == "-0.0000") digits = "0.0000";
  return rightAligned(digits, F12_WIDTH);
}

void reportFirstLine(Console& console, int32_t iwl1, double wl) {
  // The literal 1 ends a nine-character field, matching the width reportLastLine gives nrec, so
  // the two lines align.
  console.reportLine(" FIRST LINE IS        1" + std::string("  IWL") + formatInteger(iwl1, 10) + "   WL" +
                  formatF12_4(wl));
}

void reportLastLine(Console& console, int64_t nrec, int32_t iwl, double wl) {
  console.reportLine(" LAST LINE IS " + formatInteger(nrec, 9) + "  IWL" + formatInteger(iwl, 10) + "   WL" +
                  formatF12_4(wl));
}

void reportProbe(Console& console, int64_t low, int64_t probed, int64_t high) {
  console.reportLine(formatInteger(low, 10) + formatInteger(probed, 10) + formatInteger(high, 10));
}

void reportSearchEnd(Console& console, int64_t low, int64_t high, int64_t last) {
  console.reportLine(formatInteger(low, 10) + formatInteger(high, 10) + formatInteger(last, 10));
}

void reportStart(Console& console, int64_t istart) { console.reportLine(formatInteger(istart, 10) + " IS FIRST LINE"); }

void reportFirstConverted(Console& console, double wlsyn) { console.reportLine(formatF12_4(wlsyn)); }

void reportSummary(Console& console, int32_t nfull, int32_t nconv, double lastWavelength, int32_t nlines) {
  console.reportLine(formatInteger(nfull, 12));
  // Widened to 64 bits before the subtraction, so even the smallest int32_t cannot overflow.
  console.reportLine(formatInteger(static_cast<int64_t>(nconv) - 1, 10) + " IS LAST LINE");
  console.reportLine(formatF12_4(lastWavelength));
  console.reportLine(formatInteger(nlines, 10) + " LINES WRITTEN ON TAPE 12");
}

}  // namespace tio
