// The console report's field formats (Iw, F12.4) and the window start on the
// synthesis grid (IGRIDBEG).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "console/report.h"
#include "records/synthesisgrid.h"

using namespace tio;

// The sign counts towards the width, and a number that does not fit becomes a full field of
// asterisks, never a cut number. The lowest 32-bit value needs 11 columns, so it overflows I10
// where the highest just fits.
TEST(Report, IntegerFieldIw) {
  struct Case {
    int64_t value;
    int width;
    const char* text;
  };
  const Case cases[] = {
      {0, 10, "         0"},
      {1, 10, "         1"},
      {-1, 10, "        -1"},
      {49999999, 9, " 49999999"},
      {999999999, 9, "999999999"},
      {1000000000, 9, "*********"},   // one digit too many
      {-99999999, 9, "-99999999"},    // the sign takes a column
      {-100000000, 9, "*********"},
      {2147483647, 10, "2147483647"},
      {-2147483648LL, 10, "**********"},
      {250, 12, "         250"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatInteger(c.value, c.width), c.text) << c.value << " in I" << c.width;
}

TEST(Report, FixedFieldF12_4) {
  struct Case {
    double value;
    const char* text;
    const char* why;
  };
  // A tie needs a value that binary holds exactly: 0.03125 is 312.5 units of the last decimal and
  // goes to the even 312, 0.09375 is 937.5 and goes to 938. 0.00005 has no exact double, so the
  // side its stored value lies on decides.
  const Case cases[] = {
      {499.8604834, "    499.8605", "right-aligned, rounded to 4 decimals"},
      {0.5, "      0.5000", "a 0 before the point"},
      {0.0, "      0.0000", "zero"},
      {-0.0, "      0.0000", "negative zero prints without sign"},
      {-0.00004, "      0.0000", "a negative value rounding to zero prints without sign"},
      {-0.00005, "     -0.0001", "a negative value just past the tie keeps its sign"},
      {-12.5, "    -12.5000", "minus sign before the digits"},
      // Ties to even, judged on the exact binary value.
      {0.03125, "      0.0312", "exact tie, down to even"},
      {0.09375, "      0.0938", "exact tie, up to even"},
      {-0.03125, "     -0.0312", "negative exact tie"},
      {0.00005, "      0.0001", "binary value just above the tie"},
      {0.00015, "      0.0001", "binary value just below the tie"},
      {2.50005, "      2.5000", "binary value just below the tie"},
      {2.50015, "      2.5002", "binary value just above the tie"},
      // Width: 12 characters, otherwise 12 asterisks.
      {9999999.9999, "9999999.9999", "fills the field"},
      {9999999.99995, "9999999.9999", "binary value below the tie keeps it in the field"},
      {9999999.99996, "************", "rounds up to 13 characters"},
      {-999999.9999, "-999999.9999", "negative value filling the field"},
      {-999999.99996, "************", "negative value rounding past the field"},
      {1.0e300, "************", "far too large"},
      {-1.0e300, "************", "far too large, negative"},
      {HUGE_VAL, "    Infinity", "infinity"},
      {-HUGE_VAL, "   -Infinity", "negative infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "         NaN", "not a number"},
      {-std::numeric_limits<double>::quiet_NaN(), "         NaN", "not a number with the sign bit"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatF12_4(c.value), c.text) << c.why;
}

// Both wavelengths of a row are one double apart, which shows on which side of a grid point the
// index changes.
TEST(Report, FirstGridIndexAtOrAboveTheWindowStart) {
  // grid point k lies at exp(k * RATIOLG); "just above" is the next double.
  const double step = 0.1;
  struct Case {
    int32_t k;
    int32_t atPoint;
    int32_t justAbove;
    const char* why;
  };
  // For k = 50 the quotient truncates to 50, which the point itself keeps, while the next double
  // steps up to 51. A search over the points exp(k * step) would give 44 for the last row's next
  // double, so it cannot replace the division.
  const Case cases[] = {
      {1, 1, 2, "ln(wl) / RATIOLG rounds above k"},
      {50, 50, 51, "ln(wl) / RATIOLG is exactly k"},
      // The division rounds just below 43 for both wavelengths; truncating and
      // stepping up gives 43 for both, as the pipeline's other programs do.
      {43, 43, 43, "ln(wl) / RATIOLG rounds below k"},
  };
  for (const Case& c : cases) {
    // Built with the same product as the grid, so the wavelength is the double nearest the code's
    // own point k.
    const double point = std::exp(static_cast<double>(c.k) * step);
    EXPECT_EQ(firstGridIndex(point, step), c.atPoint) << c.why;
    EXPECT_EQ(firstGridIndex(std::nextafter(point, HUGE_VAL), step), c.justAbove) << c.why;
  }
}

TEST(Report, FirstGridIndexOfTheWorkedExample) {
  const double ratiolg = std::log(1.0 + 1.0 / 500000.0);
  // ln(499) / ratiolg is about 3106306.15: truncated to 3106306, then stepped up to the first
  // point not below 499.
  EXPECT_EQ(firstGridIndex(499.0, ratiolg), 3106307);
  const double point = std::exp(3106307.0 * ratiolg);
  // At this fine step too, a window starting on a grid point keeps that point, and one double more
  // moves to the next.
  EXPECT_EQ(firstGridIndex(point, ratiolg), 3106307);
  EXPECT_EQ(firstGridIndex(std::nextafter(point, HUGE_VAL), ratiolg), 3106308);
}
