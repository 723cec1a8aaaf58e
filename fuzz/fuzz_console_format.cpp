// Fuzz target: the console formatter on arbitrary doubles and integers.
//
// Input: 8 bytes of a double, 8 bytes of an int64 and one byte of a field
// width (1 to 20), each taken as far as the input reaches. Invariant: every
// field is exactly its width. Beyond that, an F12.4 field either holds the
// value rounded to four decimals (read back within half a unit of the last
// place, never "-0.0000"), a right-aligned "NaN", "Infinity" or "-Infinity",
// or twelve asterisks exactly when the rounded value does not fit; an Iw
// field holds the integer's digits or w asterisks exactly when they do not
// fit.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/report.h"
#include "fuzzfiles.h"

namespace {

constexpr size_t F12_WIDTH = 12;
constexpr int MAX_INTEGER_WIDTH = 20;

bool allAsterisks(const std::string& text) { return text.find_first_not_of('*') == std::string::npos; }

// The field's text without its leading blanks; blanks anywhere else break it.
std::string unpadded(const std::string& field) {
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string::npos) fuzz::invariantBroken("a field holds only blanks");
  const std::string text = field.substr(first);
  if (text.find(' ') != std::string::npos) fuzz::invariantBroken("a blank inside a field");
  return text;
}

void checkF12_4(double value) {
  const std::string field = tio::formatF12_4(value);
  if (field.size() != F12_WIDTH) fuzz::invariantBroken("an F12.4 field is not 12 characters");
  if (std::isnan(value)) {
    if (unpadded(field) != "NaN") fuzz::invariantBroken("NaN printed otherwise");
    return;
  }
  if (std::isinf(value)) {
    if (unpadded(field) != (value < 0 ? "-Infinity" : "Infinity")) fuzz::invariantBroken("an infinity printed otherwise");
    return;
  }
  // The rounded text at full length, as a reference for what fits.
  char full[400];
  std::snprintf(full, sizeof full, "%.4f", value);
  std::string rounded = full;
  if (rounded == "-0.0000") rounded = "0.0000";
  if (allAsterisks(field)) {
    if (rounded.size() <= F12_WIDTH) fuzz::invariantBroken("asterisks for a value that fits");
    return;
  }
  const std::string text = unpadded(field);
  if (text == "-0.0000") fuzz::invariantBroken("a signed zero");
  const size_t point = text.find('.');
  if (point == std::string::npos || text.size() - point != 5 || point == 0 || text[point - 1] == '-') {
    fuzz::invariantBroken("not four decimals with a digit before the point");
  }
  if (std::fabs(std::strtod(text.c_str(), nullptr) - value) > 0.50001e-4 * (1.0 + std::fabs(value) * 1e-12)) {
    fuzz::invariantBroken("an F12.4 field does not hold the value");
  }
}

void checkInteger(int64_t value, int width) {
  const std::string field = tio::formatInteger(value, width);
  if (field.size() != static_cast<size_t>(width)) fuzz::invariantBroken("an Iw field is not w characters");
  const std::string digits = std::to_string(value);
  if (allAsterisks(field)) {
    if (digits.size() <= static_cast<size_t>(width)) fuzz::invariantBroken("asterisks for an integer that fits");
    return;
  }
  if (unpadded(field) != digits) fuzz::invariantBroken("an Iw field does not hold the integer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  unsigned char bytes[17] = {};
  std::memcpy(bytes, input, size < sizeof bytes ? size : sizeof bytes);
  double value;
  int64_t integer;
  std::memcpy(&value, bytes, sizeof value);
  std::memcpy(&integer, bytes + 8, sizeof integer);
  const int width = 1 + bytes[16] % MAX_INTEGER_WIDTH;

  checkF12_4(value);
  checkInteger(integer, width);
  checkInteger(static_cast<int32_t>(integer), 10);
  return 0;
}
