// Decoding of the 16-byte packed line record: field signedness, isotope
// slot and mass, level indices, wavelength, and the range checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "tables/tablog.h"
#include "testkit.h"

using namespace tio;
using testkit::Bytes;
using testkit::ByteWriter;

TEST(LineList, FieldsDecodeWithTheirSignedness) {
  // Every 16-bit field holds 0x9C40: 40000 unsigned, -25536 signed.
  ByteWriter w;
  w.i32(-7);
  for (int i = 0; i < 6; ++i) w.u16(40000);
  const PackedLine line = decodePackedLine(w.bytes.data());
  EXPECT_EQ(line.IWL, -7);
  EXPECT_EQ(line.ISOCODE, -25536);
  EXPECT_EQ(line.LOGCODE1, 40000);  // unsigned: outside TABLOG, not negative
  EXPECT_EQ(line.LOGCODE2, -25536);
  EXPECT_EQ(line.LOGCODE3, -25536);
  EXPECT_EQ(line.LEVCODE1, -25536);
  EXPECT_EQ(line.LEVCODE2, -25536);
  EXPECT_FALSE(isValidPowerCode(line.LOGCODE1));
}

TEST(LineList, FieldsSitAtTheirOffsets) {
  const Bytes bytes = testkit::ByteWriter().i32(12429219).i16(-8952).u16(20000).i16(15000).i16(24000).i16(100).i16(53).bytes;
  const PackedLine line = decodePackedLine(bytes.data());
  EXPECT_EQ(line.IWL, 12429219);
  EXPECT_EQ(line.ISOCODE, -8952);
  EXPECT_EQ(line.LOGCODE1, 20000);
  EXPECT_EQ(line.LOGCODE2, 15000);
  EXPECT_EQ(line.LOGCODE3, 24000);
  EXPECT_EQ(line.LEVCODE1, 100);
  EXPECT_EQ(line.LEVCODE2, 53);
}

TEST(LineList, IsotopeSlotAndMassFromTheCodesMagnitude) {
  struct Case {
    int16_t isocode;
    int slot;
    int mass;
    bool valid;
  };
  const Case cases[] = {
      {8952, 3, 48, true},   {-8952, 3, 48, true}, {8950, 1, 46, true},
      {-8954, 5, 50, true},  {8949, 0, 45, false}, {8955, 6, 51, false},
      {-8955, 6, 51, false}, {0, -8949, -8904, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISOSLOT(c.isocode), c.slot) << c.isocode;
    EXPECT_EQ(MASSNO(c.isocode), c.mass) << c.isocode;
    EXPECT_EQ(isValidIsotopeCode(c.isocode), c.valid) << c.isocode;
  }
  EXPECT_FALSE(isValidIsotopeCode(INT16_MIN));  // magnitude 32768, no overflow
}

TEST(LineList, LevelIndicesFromTheLevelCodes) {
  struct Case {
    int16_t levcode1;
    int16_t levcode2;
    int32_t ilev1;
    int32_t ilev2;
  };
  const Case cases[] = {
      {1234, 0, 12340, 12340},
      {1234, 57, 12347, 12352},
      {1234, -57, 12347, 12342},  // units digit of the magnitude, not -7
      {1234, -3, 12343, 12343},   // -3 / 10 truncates to 0
      {1234, -13, 12343, 12342},
      {1234, INT16_MIN, 12348, 9072},  // magnitude 32768 does not overflow
      {26930, 0, 269300, 269300},      // the last level
      {0, 1, 1, 1},                    // the first level
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ILEV1(c.levcode1, c.levcode2), c.ilev1) << c.levcode1 << ", " << c.levcode2;
    EXPECT_EQ(ILEV2(c.levcode1, c.levcode2), c.ilev2) << c.levcode1 << ", " << c.levcode2;
  }
}

TEST(LineList, LevelIndexRange) {
  struct Case {
    int32_t level;
    bool valid;
  };
  const Case cases[] = {{0, false}, {1, true}, {269300, true}, {269301, false}, {-12, false}};
  for (const Case& c : cases) EXPECT_EQ(isValidLevelIndex(c.level), c.valid) << c.level;
}

TEST(LineList, WavelengthOfACode) {
  EXPECT_EQ(WLVAC(0), 1.0);
  EXPECT_NEAR(WLVAC(12429219), 499.9999244, 1e-7);  // the worked example line
}

TEST(LineList, CodeOfAWavelength) {
  struct Case {
    double wl;
    int32_t code;
  };
  const Case cases[] = {{1.0, 0}, {499.0, 12425215}, {501.0, 12433215}};
  for (const Case& c : cases) {
    int32_t code = -1;
    ASSERT_TRUE(wavelengthCode(c.wl, &code)) << c.wl;
    EXPECT_EQ(code, c.code) << c.wl;
  }
  // Every finite positive wavelength has an int32 code (even 1e308 and the
  // smallest subnormal); the others are reported, not converted.
  int32_t code = 0;
  EXPECT_TRUE(wavelengthCode(1.0e308, &code));
  EXPECT_TRUE(wavelengthCode(4.9e-324, &code));
  for (const double wl : {0.0, -1.0, HUGE_VAL, std::nan("")}) EXPECT_FALSE(wavelengthCode(wl, &code)) << wl;
}

TEST(LineList, PowerCodeRange) {
  for (const int code : {0, 32769, 40000, -1}) EXPECT_FALSE(isValidPowerCode(code)) << code;
  for (const int code : {1, 16384, 32768}) EXPECT_TRUE(isValidPowerCode(code)) << code;
}
