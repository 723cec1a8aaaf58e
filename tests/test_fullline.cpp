// The full line record: the start fields every record carries, and the
// fields every written record keeps at zero or fills from the isotope slot.

#include <gtest/gtest.h>

#include <cstring>

#include "records/fullline.h"
#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t FULL_LENGTH = 224;

// Offsets of the first differing byte, for a readable failure.
std::string firstDifference(const Bytes& got, const Bytes& want) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (got[i] != want[i]) return "first difference at offset " + std::to_string(i);
  }
  return got.size() == want.size() ? "equal" : "sizes differ";
}

}  // namespace

// Written out field by field from the record's layout, for a line whose
// values all differ: each value at its offset, blanks at 32 and 56..87,
// "BRAX" at 128, 16 at 140, 822.0 at 168, and zero everywhere else,
// including the never-set bytes 96..111, 116..127 and 220..223.
TEST(FullLineRecord, EncodesTheStartFieldsAroundTheLine) {
  tio::FullLine line{};
  line.WLAIR = 499.86;
  line.WLSYN = 500.0;
  line.energy1 = 1001.5;
  line.energy2 = 2002.25;
  std::memcpy(line.label1, "LOW S3  ", 8);
  std::memcpy(line.label2, "UP S3   ", 8);
  std::memcpy(line.isotopeLabel, "48      ", 8);
  line.MASSNO = 48;
  line.x2iso = -0.131f;
  line.loggf = -1.5f;
  line.j1 = 7.5f;
  line.j2 = 8.5f;
  line.logcode1Value = 1.0f;
  line.logcode2Value = 0.25f;
  line.logwidth = 3.0f;
  unsigned char got[FULL_LENGTH];
  std::memset(got, 0xA5, sizeof got);  // proves every byte is set
  tio::encodeFullLine(line, got);

  ByteWriter want;
  want.f64(499.86)                 // 0 WLAIR
      .f64(1001.5).f64(2002.25)    // 8, 16 energies
      .text("LOW S3  ")            // 24 label 1
      .text(std::string(8, ' '))   // 32
      .text("UP S3   ")            // 40 label 2
      .text("48      ")            // 48 isotope label
      .text(std::string(32, ' '))  // 56
      .f64(500.0)                  // 88 WLSYN
      .raw(Bytes(16, 0))           // 96 never set
      .i32(366)                    // 112 molecule code
      .raw(Bytes(12, 0))           // 116 never set
      .text("BRAX")                // 128
      .i32(0).i32(0).i32(16).f32(0.0f)  // 132, 136, 140, 144
      .i32(48).f32(-0.131f)        // 148 MASSNO, 152 X2ISO
      .f32(-1.5f)                  // 156 log gf
      .f32(7.5f).f32(8.5f)         // 160, 164 J values
      .f32(822.0f)                 // 168
      .f32(1.0f).f32(0.25f)        // 172, 176 TABLOG of the power codes
      .f32(-9.99f).f32(3.0f).f32(-7.0f)  // 180, 184 log width, 188
      .raw(Bytes(24, 0))           // 192 six zeros
      .i32(0)                      // 216
      .i32(0);                     // 220 never set
  ASSERT_EQ(want.bytes.size(), FULL_LENGTH);

  const Bytes bytes(got, got + FULL_LENGTH);
  EXPECT_EQ(bytes, want.bytes) << firstDifference(bytes, want.bytes);
}

// One line of each isotope slot, converted by the real program: each record
// carries its slot's levels and label (at 48) and keeps the never-set bytes zero.
TEST(FullLineRecord, WrittenRecordsCarryTheSlotLabelAndKeepTheZeroBytes) {
  struct Slot {
    int16_t isocode;
    const char* label;
    float x2iso;  // decimal logarithm of the isotopic fraction
  };
  const Slot slots[] = {{8950, "46      ", -1.101f}, {-8951, "47      ", -1.138f},
                        {8952, "48      ", -0.131f}, {8953, "49      ", -1.259f},
                        {8954, "50      ", -1.272f}};
  Bytes list;
  int32_t code = 12429219;
  for (const Slot& s : slots) {
    PackedFields f;
    f.IWL = code++;
    f.ISOCODE = s.isocode;
    const Bytes one = packedLine(f);
    list.insert(list.end(), one.begin(), one.end());
  }
  // Both levels of the line (1003 and 1008) in every slot, told apart by slot.
  std::vector<LevelValues> levels;
  for (int slot = 1; slot <= 5; ++slot) {
    levels.push_back({1003, slot, 1000.0 + slot, 7.5f, "LOW S" + std::to_string(slot)});
    levels.push_back({1008, slot, 2000.0 + slot, 8.5f, "UP S" + std::to_string(slot)});
  }
  TempDir dir;
  writeUnitFiles(dir, list, {});
  writeLevelTables(dir.file("fort.48"), levels);
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<Bytes> full = records(readFile(dir.file("fort.14")));
  ASSERT_EQ(full.size(), std::size(slots));
  for (size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE("slot " + std::to_string(i + 1));
    ASSERT_EQ(full[i].size(), FULL_LENGTH);
    const std::string slot = std::to_string(i + 1);
    EXPECT_EQ(f64At(full[i], 8), 1001.0 + static_cast<double>(i));
    EXPECT_EQ(f64At(full[i], 16), 2001.0 + static_cast<double>(i));
    EXPECT_EQ(std::string(full[i].begin() + 24, full[i].begin() + 32), "LOW S" + slot + "  ");
    EXPECT_EQ(std::string(full[i].begin() + 40, full[i].begin() + 48), "UP S" + slot + "   ");
    EXPECT_EQ(std::string(full[i].begin() + 48, full[i].begin() + 56), slots[i].label);
    EXPECT_EQ(i32At(full[i], 148), static_cast<int32_t>(46 + i));  // MASSNO
    EXPECT_EQ(f32At(full[i], 152), slots[i].x2iso);
    EXPECT_EQ(Bytes(full[i].begin() + 96, full[i].begin() + 112), Bytes(16, 0));
    EXPECT_EQ(Bytes(full[i].begin() + 116, full[i].begin() + 128), Bytes(12, 0));
    EXPECT_EQ(Bytes(full[i].begin() + 220, full[i].end()), Bytes(4, 0));
  }
}
