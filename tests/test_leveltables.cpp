// Level tables, unit 48: element order of ETIO, XJTIO and STATETIO in the
// one record, a longer record, and the files that stop a run before
// anything is appended.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "records/leveltables.h"
#include "testkit.h"
#include "units/leveltablefile.h"
#include "units/leveltablememory.h"
#include "units/unitopen.h"

using namespace testkit;

namespace {

// The loops below run to tio::NLEVELS and compare with values made for this many levels, so the
// two counts have to agree.
constexpr size_t LEVELS = 269300;
// The leading count takes 4 bytes, ETIO 10772000 and XJTIO 1077200, which puts the first label at
// byte 11849204. Another 10772000 bytes of labels complete the 22621200 data bytes.
constexpr size_t LABEL_BLOCK = 4 + 8 * LEVELS * 5 + 4 * LEVELS;  // file offset of STATETIO

// Distinct values for every (level, slot), placed by the layout's element
// numbers: (S - 1) * 269300 + (L - 1) for ETIO and STATETIO, L - 1 for XJTIO.
double energyOf(size_t level, size_t slot) { return static_cast<double>(slot) * 1.0e6 + static_cast<double>(level) + 0.25; }
// Half steps are exact in a float at this size (269300.5 is far below 2^23), so the tests may
// compare with equality.
float jOf(size_t level) { return static_cast<float>(level) + 0.5f; }
// One slot digit and seven level digits make exactly the 8 bytes of a stored label: level 1 of
// slot 2 is "20000001". A slot of two digits would push the last level digit out of the 8 bytes
// copied.
std::string labelOf(size_t level, size_t slot) {
  char text[16];
  std::snprintf(text, sizeof text, "%zu%07zu", slot, level);
  return text;
}

// Builds a whole unit 48 file in memory: leading count, ETIO, XJTIO, STATETIO, then extra bytes of
// excess and the trailing count. Both counts include the excess, so the frame stays valid whatever
// its size.
Bytes distinctLevelTables(size_t extra = 0) {
  const size_t length = LEVEL_TABLES_LENGTH + extra;
  // The 8 bytes are the two counts. The filler 0xEE survives only in the excess, where a loader
  // that took its data from the wrong end of the record would pick it up.
  Bytes file(length + 8, 0xEE);
  const Bytes count = ByteWriter().i32(static_cast<int32_t>(length)).bytes;
  std::copy(count.begin(), count.end(), file.begin());
  std::copy(count.begin(), count.end(), file.end() - 4);
  for (size_t slot = 1; slot <= 5; ++slot) {
    for (size_t level = 1; level <= LEVELS; ++level) {
      // The slot varies slowest: level 1 of slot 2 is element 269300, directly after level 269300
      // of slot 1.
      const size_t element = (slot - 1) * LEVELS + (level - 1);
      const double energy = energyOf(level, slot);
      std::memcpy(&file[4 + 8 * element], &energy, 8);
      std::memcpy(&file[LABEL_BLOCK + 8 * element], labelOf(level, slot).data(), 8);
    }
  }
  for (size_t level = 1; level <= LEVELS; ++level) {
    const float j = jOf(level);
    // J has no slot dimension; one value per level serves all five slots.
    std::memcpy(&file[4 + 8 * LEVELS * 5 + 4 * (level - 1)], &j, 4);
  }
  return file;
}

// Stored labels have no terminating zero, so the length is given; reading to a zero would run on
// into the next label.
std::string labelText(const unsigned char* label) { return std::string(reinterpret_cast<const char*>(label), 8); }

// loadLevelTables in this test process, on a file of the test's making,
// into tables of the test's own.
class LevelTables : public ::testing::Test {
 protected:
  // Goes through the same open and load functions as unit 48, but on a file with another name, and
  // fills the tables the fixture allocated for this test.
  void load(const Bytes& file) {
    writeFile(dir.file("levels"), file);
    tio::loadLevelTables(tio::openUnitAt(systemDoor(), tio::UNIT_LEVEL_TABLES, dir.file("levels"), {}), *tables);
  }
  TempDir dir;
  tio::OwnedLevelTables tables = tio::newLevelTables(systemDoor());
};

}  // namespace

TEST_F(LevelTables, EveryElementLandsAtItsLevelAndSlot) {
  const Bytes file = distinctLevelTables();
  // The label of level 1 for slot 2 is bytes 8 * 269300 .. + 7 of the label block.
  EXPECT_EQ(std::string(file.begin() + static_cast<long>(LABEL_BLOCK + 8 * LEVELS),
                        file.begin() + static_cast<long>(LABEL_BLOCK + 8 * LEVELS + 8)),
            "20000001");
  load(file);
  // The accessors take (level, slot), both from 1, while the file has the slot as the outer index.
  // Swapped arguments or an offset of one would show at these corner elements.
  EXPECT_EQ(labelText(tio::STATETIO(*tables, 1, 2)), "20000001");
  EXPECT_EQ(labelText(tio::STATETIO(*tables, 269300, 5)), "50269300");
  EXPECT_EQ(tio::ETIO(*tables, 269300, 5), 5269300.25);
  EXPECT_EQ(tio::XJTIO(*tables, 269300), 269300.5f);
  for (int slot = 1; slot <= 5; ++slot) {
    for (int level = 1; level <= tio::NLEVELS; ++level) {
      // ASSERT ends the test at the first wrong element; a shifted table would otherwise report up
      // to 1346500 failures for each array.
      ASSERT_EQ(tio::ETIO(*tables, level, slot), energyOf(level, slot)) << level << ", " << slot;
      ASSERT_EQ(labelText(tio::STATETIO(*tables, level, slot)), labelOf(level, slot)) << level << ", " << slot;
    }
  }
  for (int level = 1; level <= tio::NLEVELS; ++level) ASSERT_EQ(tio::XJTIO(*tables, level), jOf(level)) << level;
}

TEST_F(LevelTables, LongerRecordIsAcceptedAndItsExcessIgnored) {
  load(distinctLevelTables(1000));
  // The last label lies right before the excess, so it is the first to go wrong if the data were
  // located from the record's end.
  EXPECT_EQ(labelText(tio::STATETIO(*tables, 269300, 5)), "50269300");
  EXPECT_EQ(tio::ETIO(*tables, 1, 1), 1000001.25);
  EXPECT_EQ(tio::XJTIO(*tables, 1), 1.5f);
}

// Tables a run makes: zero like static storage, on a 2 MiB boundary for the
// huge pages, and every byte theirs (the slack given back around them
// leaves the last byte mapped); two sets do not overlap.
TEST(LevelTablesMemory, NewTablesAreZeroAlignedAndWhollyWritable) {
  const tio::OwnedLevelTables first = tio::newLevelTables(systemDoor());
  // Both sets are alive together, so the second cannot simply reuse the first one's memory.
  const tio::OwnedLevelTables second = tio::newLevelTables(systemDoor());
  for (const tio::LevelTables* tables : {first.get(), second.get()}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tables) % (uintptr_t{1} << 21), 0u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(tables);
    EXPECT_EQ(std::count(bytes, bytes + sizeof(tio::LevelTables), 0), static_cast<long>(sizeof(tio::LevelTables)));
  }
  // The arrays count from 0 as [slot - 1][level - 1], so this is the last character of level
  // 269300 in slot 5, which the accessor below finds as (NLEVELS, 5).
  first->STATETIO[4][tio::NLEVELS - 1][7] = 'x';
  first->ETIO[0][0] = 1.5;
  EXPECT_EQ(second->STATETIO[4][tio::NLEVELS - 1][7], 0);
  EXPECT_EQ(tio::ETIO(*second, 1, 1), 0.0);
  EXPECT_EQ(tio::STATETIO(*first, tio::NLEVELS, 5)[7], 'x');
}

TEST(LevelTablesRun, FullRecordsCarryTheLevelsOfTheirSlot) {
  // Record 1 lies below the window; records 2 to 4 are converted.
  const PackedFields below{.IWL = 12425000};
  // In these three lines level 1 is 10 * LEVCODE1 plus the last digit of LEVCODE2, and level 2
  // lies LEVCODE2 / 10 away: 12345 and 46 give 123456 and 123460, 26930 and -10 give 269300 and
  // 269299. The slot is the absolute ISOCODE less 8949, so -8954 is slot 5.
  const PackedFields first{.IWL = 12429219, .ISOCODE = 8951, .LEVCODE1 = 0, .LEVCODE2 = 11};   // slot 2, levels 1, 2
  const PackedFields last{.IWL = 12429220, .ISOCODE = -8954, .LEVCODE1 = 26930, .LEVCODE2 = -10};  // slot 5, 269300, 269299
  const PackedFields middle{.IWL = 12429221, .ISOCODE = 8952, .LEVCODE1 = 12345, .LEVCODE2 = 46};  // slot 3, 123456, 123460
  Bytes list;
  for (const PackedFields& f : {below, first, last, middle}) {
    const Bytes one = packedLine(f);
    list.insert(list.end(), one.begin(), one.end());
  }
  TempDir dir;
  writeUnitFiles(dir, list, {});
  writeFile(dir.file("fort.48"), distinctLevelTables());
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Bytes> full = records(readFile(dir.file("fort.14")));
  ASSERT_EQ(full.size(), 3u);
  struct Expected {
    size_t level1, level2, slot;
  };
  // In list order, without the line below the window; a record paired with the wrong line would
  // fail on its levels.
  const Expected expected[] = {{1, 2, 2}, {269300, 269299, 5}, {123456, 123460, 3}};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& r = full[i];
    const Expected& e = expected[i];
    EXPECT_EQ(f64At(r, 8), energyOf(e.level1, e.slot)) << i;
    EXPECT_EQ(f64At(r, 16), energyOf(e.level2, e.slot)) << i;
    EXPECT_EQ(std::string(r.begin() + 24, r.begin() + 32), labelOf(e.level1, e.slot)) << i;
    EXPECT_EQ(std::string(r.begin() + 40, r.begin() + 48), labelOf(e.level2, e.slot)) << i;
    EXPECT_EQ(f32At(r, 160), jOf(e.level1)) << i;
    EXPECT_EQ(f32At(r, 164), jOf(e.level2)) << i;
  }
}

TEST(LevelTablesRun, UnusableFileStopsBeforeAnythingIsAppended) {
  struct Case {
    const char* what;
    bool exists;
    Bytes file;
    int number;
    const char* message;
    int systemError;
    std::string detail = {};
  };
  // The end-of-file mark is a well-framed record of one byte 0x1a, yet it must give 24 and not the
  // 67 of a short record. The last two rows have the right leading count, so only the file's size
  // or the trailing count can reveal them.
  const Case cases[] = {
      {"missing", false, {}, 29, "file not found", ENOENT},
      {"empty", true, {}, 24, "end-of-file during read", 0},
      {"short record", true, framed(Bytes(1000, 0)), 67, "input statement requires too much data", 0,
       "at offset 0: a record of 1000 data bytes, unit 48 needs at least 22621200"},
      {"a control record", true, framed(Bytes(2848, 0)), 67, "input statement requires too much data", 0,
       "at offset 0: a record of 2848 data bytes (a control record), unit 48 needs at least 22621200"},
      {"end-of-file mark", true, framed(Bytes(1, 0x1a)), 24, "end-of-file during read", 0},
      {"count promising more than the file holds", true,
       ByteWriter().i32(static_cast<int32_t>(LEVEL_TABLES_LENGTH)).raw(Bytes(1000, 0)).bytes, 24,
       "end-of-file during read", 0, "record at offset 0: count 22621200 needs 22621208 bytes, the file ends before"},
      {"trailing count differing from the leading one", true,
       ByteWriter().i32(static_cast<int32_t>(LEVEL_TABLES_LENGTH)).raw(Bytes(LEVEL_TABLES_LENGTH, 0)).i32(7).bytes,
       24, "end-of-file during read", 0, "record at offset 0: trailing count 7 differs from the leading count 22621200"},
  };
  // A run without full records does not read the tables' data, but checks
  // their frame with the same failures.
  for (const int32_t linout : {0, -1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", LINOUT " + std::to_string(linout));
      TempDir dir;
      ControlFields counted;
      // The count agrees with the one record in each output, so the level tables are the only
      // thing wrong with the run.
      counted.NLINES = 1;  // the record below
      counted.LINOUT = linout;
      writeUnitFiles(dir, packedLine({}), counted);
      writeFile(dir.file("fort.12"), framed(Bytes(32, 0x12)));
      writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
      // writeUnitFiles has already put a usable unit 48 there; without the removal the missing
      // case would convert normally.
      std::remove(dir.file("fort.48").c_str());
      if (c.exists) writeFile(dir.file("fort.48"), c.file);
      // Taken after the last setup write, so a difference afterwards can only come from the run.
      const Bytes buffer = readFile(dir.file("fort.12"));
      const Bytes full = readFile(dir.file("fort.14"));
      const Bytes control = readFile(dir.file("fort.93"));
      const RunResult run = runTioconv(dir.path());
      EXPECT_EQ(run.status, c.number) << c.what;
      EXPECT_EQ(run.err, c.exists ? failureDiagnostic(c.number, c.message, 48, dir.file("fort.48"), c.systemError, c.detail)
                                  : fileNotFound(48, dir.file("fort.48")))
          << c.what;
      EXPECT_EQ(run.out, "") << c.what;
      EXPECT_EQ(readFile(dir.file("fort.12")), buffer) << c.what;
      EXPECT_EQ(readFile(dir.file("fort.14")), full) << c.what;
      EXPECT_EQ(readFile(dir.file("fort.93")), control) << c.what;
    }
  }
}

TEST(LevelTablesRun, LoadedOnlyAfterTheControlRecordIsReadAndChecked) {
  // With no level tables at all, the control record's own failures come first.
  struct Case {
    Bytes control;
    int number;
    const char* message;
    const char* detail = "";
  };
  ControlFields unusable;
  unusable.WLBEG = -1.0;
  const Case cases[] = {
      {Bytes(), 24, "end-of-file during read"},
      {framed(controlRecord(unusable)), 65, "control record field out of range", "WLBEG = -1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeUnitFiles(dir, packedLine({}), {});
    // Loading the tables first would stop each case with 29 on unit 48, so a failure naming unit
    // 93 proves the order.
    std::remove(dir.file("fort.48").c_str());
    writeFile(dir.file("fort.93"), c.control);
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, c.number);
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, 93, dir.file("fort.93"), 0, c.detail));
  }
}
