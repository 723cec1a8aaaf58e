// The companion programs: tiogen's data sets (same seed, same bytes; the shape
// asked for; clean passage through tioconv; the bad inputs it injects), and
// tiodump's view of what tioconv wrote, of damaged files and of the README's
// Python section.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "tables/tablog.h"
#include "testkit.h"

using namespace testkit;

namespace {

// The fixed order matches the order in which tiogen lists the files in its refusal message. The
// unit numbers are control record 93, line list 11, level tables 48 and the two outputs 12 and 14.
const char* const UNIT_NAMES[] = {"fort.11", "fort.12", "fort.14", "fort.48", "fort.93"};

// Runs tiogen from "/", so dir has to be an absolute path. The binary goes in front and the folder
// last, which leaves callers to pass the bare options.
RunResult tiogen(const std::string& dir, std::vector<std::string> options) {
  options.insert(options.begin(), TIOGEN_BINARY);
  options.push_back(dir);
  return runProgram(options, "/");
}

// Runs tiodump inside cwd, so tests pass bare names such as fort.12. That matters because tiodump
// repeats the name as given in its messages, and the tests compare those word for word.
RunResult tiodump(const std::string& cwd, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIODUMP_BINARY);
  return runProgram(arguments, cwd);
}

// CSV rows as name -> text; quoted cells lose their quotes.
std::vector<std::map<std::string, std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> table;
  for (const std::string& line : lines(text)) {
    // Starting with one cell gives a line of n commas n + 1 cells, so a trailing comma still
    // yields an empty last cell.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (char c : line) {
      // A quote only toggles the state and is not stored: 1,"a,b" gives the cells 1 and a,b. A
      // doubled quote inside a quoted cell therefore disappears as well.
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) cells.emplace_back();
      else cells.back() += c;
    }
    table.push_back(cells);
  }
  std::vector<std::map<std::string, std::string>> rows;
  // Row 0 is the header. Empty output leaves the table empty, and because the loop starts at 1 its
  // body, which reads table[0], is not entered.
  for (size_t r = 1; r < table.size(); ++r) {
    std::map<std::string, std::string> row;
    // Stops at the shorter of header and row. A cell absent from a short row gets no key, so at()
    // on it throws and fails the test instead of returning an empty text.
    for (size_t c = 0; c < table[0].size() && c < table[r].size(); ++c) row[table[0][c]] = table[r][c];
    rows.push_back(row);
  }
  return rows;
}

// Splits a line list into its 16-byte records, which carry no counts around them. A partial record
// at the end is dropped silently: 40 bytes give 2 records and 8 ignored bytes.
std::vector<tio::PackedLine> packedLines(const Bytes& list) {
  std::vector<tio::PackedLine> out;
  for (size_t at = 0; at + tio::PACKED_LINE_LENGTH <= list.size(); at += tio::PACKED_LINE_LENGTH) {
    out.push_back(tio::decodePackedLine(list.data() + at));
  }
  return out;
}

// Turns a wavelength in nm into the integer code that IWL holds, so range and window limits are
// compared as integers with the records. The result of the call is not checked; code starts at 0
// so that it has a defined value in any case.
int32_t codeOf(double wl) {
  int32_t code = 0;
  tio::wavelengthCode(wl, &code);
  return code;
}

}  // namespace

// The prefill puts three records in fort.12 and fort.14, so comparing the two outputs is more than
// comparing empty files.
TEST(Tiogen, SameSeedWritesTheSameBytesAnotherSeedOthers) {
  TempDir a, b, c;
  const std::vector<std::string> options = {"--lines", "5000", "--prefill", "3", "--seed", "7"};
  ASSERT_EQ(tiogen(a.path(), options).status, 0);
  ASSERT_EQ(tiogen(b.path(), options).status, 0);
  ASSERT_EQ(tiogen(c.path(), {"--lines", "5000", "--prefill", "3", "--seed", "8"}).status, 0);
  for (const char* name : UNIT_NAMES) {
    EXPECT_EQ(readFile(a.file(name)), readFile(b.file(name))) << name;
  }
  // Only the line list and the level tables are required to change with the seed; the other units
  // are not checked for a difference.
  EXPECT_NE(readFile(a.file("fort.11")), readFile(c.file("fort.11")));
  EXPECT_NE(readFile(a.file("fort.48")), readFile(c.file("fort.48")));
}

// A folder whose unit files hold something is refused before anything
// changes (a converted line buffer is not emptied unasked); empty unit files
// are written over, and --force writes over the rest.
TEST(Tiogen, RefusesUnitFilesThatAreNotEmptyUnlessForced) {
  TempDir dir;
  // Two of the five files exist but are empty, the other three do not exist: both states have to
  // be accepted without --force.
  writeFile(dir.file("fort.12"), {});
  writeFile(dir.file("fort.14"), {});
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "50", "--window", "400:800"}).status, 0) << "empty outputs are not refused";
  // The conversion fills units 12 and 14, so the next tiogen run finds all five files with
  // content.
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  // Taken after the conversion, so the comparison below also covers the records that tioconv
  // appended.
  std::map<std::string, Bytes> before;
  for (const char* name : UNIT_NAMES) before[name] = readFile(dir.file(name));

  const RunResult refused = tiogen(dir.path(), {"--lines", "60"});
  EXPECT_EQ(refused.status, 1);
  // The sizes follow from the 50 lines: 50 * 16 = 800, 50 * (32 + 8) = 2000 and 50 * (224 + 8) =
  // 11600, where 8 is the pair of 4-byte counts around a record. Units 48 and 93 hold one record:
  // 22621200 + 8 and 2848 + 8.
  EXPECT_EQ(refused.err, "tiogen: " + dir.path() +
                             " already holds fort.11 (800 bytes), fort.12 (2000 bytes), fort.14 (11600 bytes), "
                             "fort.48 (22621208 bytes), fort.93 (2856 bytes); nothing was changed (--force writes "
                             "over them)\n");
  for (const char* name : UNIT_NAMES) EXPECT_EQ(readFile(dir.file(name)), before[name]) << name;

  ASSERT_EQ(tiogen(dir.path(), {"--lines", "60", "--force"}).status, 0);
  // Exactly 60 records (960 bytes) shows that the old 50 were replaced and not added to.
  EXPECT_EQ(readFile(dir.file("fort.11")).size(), 60u * tio::PACKED_LINE_LENGTH);
}

// Checks one large data set statistically and field by field. The seed is fixed, so the tolerances
// below either hold on each run or fail on each run.
TEST(Tiogen, WritesTheShapeAskedFor) {
  TempDir dir;
  const RunResult run = tiogen(dir.path(), {"--lines", "40000", "--range", "450:650", "--window", "500:510",
                                            "--ifvac", "1", "--linout", "-1", "--seed", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<tio::PackedLine> list = packedLines(readFile(dir.file("fort.11")));
  ASSERT_EQ(list.size(), 40000u);
  // Looking at the first and last record is enough for the range, because the loop below asserts
  // that the codes in between do not fall.
  EXPECT_GE(list.front().IWL, codeOf(450.0));
  EXPECT_LE(list.back().IWL, codeOf(650.0));

  // Sorted, every code inside the tables, the ranges of the physical values.
  int slotCount[tio::NISOSLOTS] = {};
  int negative = 0;
  int bins[20] = {};
  // A double, so that the bin computation below divides in floating point; an integer quotient
  // would put nearly all lines into bin 0.
  const double span = static_cast<double>(codeOf(650.0) - codeOf(450.0));
  for (size_t i = 0; i < list.size(); ++i) {
    const tio::PackedLine& line = list[i];
    if (i > 0) {
      // Equal neighbours are allowed, since two lines may share a code. Record numbers in the
      // message count from 1.
      ASSERT_LE(list[i - 1].IWL, line.IWL) << "record " << i + 1;
    }
    // This has to be an ASSERT ahead of the next line: the code selects an element of slotCount,
    // and an invalid one could index outside the array.
    ASSERT_TRUE(tio::isValidIsotopeCode(line.ISOCODE)) << line.ISOCODE;
    // ISOSLOT counts from 1, the array from 0.
    ++slotCount[tio::ISOSLOT(line.ISOCODE) - 1];
    negative += line.ISOCODE < 0;
    ASSERT_GE(line.LOGCODE1, 1);
    // The log codes count thousandths of a decade from 16384. The log10 of 30000 is 4.4771, which
    // is 4477.1 steps, so 4478 is the next whole step above the limit.
    ASSERT_LE(line.LOGCODE1, 16384 + 4478) << "energy above 30000 cm-1";
    ASSERT_GE(line.LOGCODE2, 16384 - 12000) << "log gf below -12";
    ASSERT_LE(line.LOGCODE2, 16384) << "log gf above 0";
    ASSERT_GE(line.LOGCODE3, 16384 + 6000) << "log damping below 6";
    ASSERT_LE(line.LOGCODE3, 16384 + 9000) << "log damping above 9";
    // Both level indices are packed together in LEVCODE1 and LEVCODE2, so each macro needs both
    // fields.
    ASSERT_TRUE(tio::isValidLevelIndex(tio::ILEV1(line.LEVCODE1, line.LEVCODE2)));
    ASSERT_TRUE(tio::isValidLevelIndex(tio::ILEV2(line.LEVCODE1, line.LEVCODE2)));
    // A line exactly at 650 nm gives a quotient of 1 and so bin 20, one past the end; the min puts
    // it into bin 19.
    ++bins[std::min(19, static_cast<int>((line.IWL - codeOf(450.0)) / span * 20))];
  }
  for (int slot = 0; slot < tio::NISOSLOTS; ++slot) {
    // For independent draws the standard error of a share among 40000 lines is at most 0.5 / 200 =
    // 0.0025, so 0.01 leaves four of them.
    EXPECT_NEAR(slotCount[slot] / 40000.0, tio::XISO[slot], 0.01) << "slot " << slot + 1;
  }
  // The sign of ISOCODE is expected to split the lines in half.
  EXPECT_NEAR(negative / 40000.0, 0.5, 0.02);
  // An even spread would put about 2000 lines in a bin with a scatter of some 45, far too little
  // to reach a ratio of 1.5 by chance.
  EXPECT_GT(*std::max_element(bins, bins + 20), 1.5 * *std::min_element(bins, bins + 20)) << "density varies";

  // Level tables: energies rise with the index, J integral, labels of text;
  // LOGCODE1 is the energy of the line's lower level.
  const Bytes levels = records(readFile(dir.file("fort.48"))).at(0);
  ASSERT_EQ(levels.size(), tio::LEVEL_TABLES_LENGTH);
  // Reads an energy straight from the record. The table runs through the levels of slot 1, then
  // those of slot 2, and so on; both arguments count from 1. Slot 2, level 1 thus starts at byte 8
  // * NLEVELS.
  const auto energy = [&](int level, int slot) {
    return f64At(levels, 8 * (static_cast<size_t>(slot - 1) * tio::NLEVELS + static_cast<size_t>(level - 1)));
  };
  for (int slot = 1; slot <= tio::NISOSLOTS; ++slot) {
    // Samples neighbouring pairs 97 levels apart to keep the test quick. The top level is checked
    // on its own afterwards, since the steps need not land on it.
    for (int level = 2; level <= tio::NLEVELS; level += 97) ASSERT_LT(energy(level - 1, slot), energy(level, slot));
    EXPECT_LE(energy(tio::NLEVELS, slot), 30000.0);
  }
  for (int level = 1; level <= tio::NLEVELS; level += 1013) {
    // The J values are 4-byte floats, one per level, and follow directly after the energies of all
    // slots.
    const float j = f32At(levels, tio::ETIO_BYTES + 4 * static_cast<size_t>(level - 1));
    EXPECT_EQ(j, std::floor(j));
    // The labels come third in the record, 8 characters per level, behind the energies and the J
    // values.
    const size_t label = tio::ETIO_BYTES + tio::XJTIO_BYTES + 8 * static_cast<size_t>(level - 1);
    for (size_t k = 0; k < 8; ++k) ASSERT_TRUE(std::isprint(levels[label + k])) << "level " << level;
  }
  for (size_t i = 0; i < list.size(); i += 101) {
    const int slot = tio::ISOSLOT(list[i].ISOCODE);
    const double e = energy(tio::ILEV1(list[i].LEVCODE1, list[i].LEVCODE2), slot);
    // Skips levels at or close to zero energy, where the ratio below would divide by zero or by a
    // tiny number.
    if (e > 1.0) {
      // The code rounds the logarithm to 0.001, so it is off by at most 0.0005. As a factor that
      // is 10^0.0005 = 1.00115, just inside the tolerance of 0.0012.
      EXPECT_NEAR(tio::TABLOG(list[i].LOGCODE1) / e, 1.0, 0.0012);
    }
  }

  const Bytes control = records(readFile(dir.file("fort.93"))).at(0);
  EXPECT_EQ(f64At(control, tio::OFFSET_WLBEG), 500.0);
  EXPECT_EQ(f64At(control, tio::OFFSET_WLEND), 510.0);
  // Exact equality is meant: the stored value has to be the double that this same expression gives
  // for a resolving power of 500000.
  EXPECT_EQ(f64At(control, tio::OFFSET_RATIOLG), std::log(1.0 + 1.0 / 500000.0));
  EXPECT_EQ(i32At(control, tio::OFFSET_IFVAC), 1);
  EXPECT_EQ(i32At(control, tio::OFFSET_LINOUT), -1);
  // No --prefill was given, so the count is 0, in step with the two empty outputs below.
  EXPECT_EQ(i32At(control, tio::OFFSET_NLINES), 0);
  EXPECT_TRUE(readFile(dir.file("fort.12")).empty());
  EXPECT_TRUE(readFile(dir.file("fort.14")).empty());
}

TEST(Tiogen, FilesPassThroughTioconvWithNoSkippedRecord) {
  TempDir dir;
  // The line list reaches beyond the window on both sides, so tioconv has to find the start and
  // stop before the end.
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "30000", "--range", "480:530", "--window", "500:505"}).status, 0);
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // A skipped record would be reported on stderr, so nothing may remain there once
  // withoutAirWarning has taken out its one expected message.
  EXPECT_EQ(withoutAirWarning(run.err), "");

  size_t inWindow = 0;
  for (const tio::PackedLine& line : packedLines(readFile(dir.file("fort.11")))) {
    // Both window limits count as inside, matched on the integer codes.
    inWindow += line.IWL >= codeOf(500.0) && line.IWL <= codeOf(505.0);
  }
  const size_t compact = records(readFile(dir.file("fort.12"))).size();
  // Keeps the comparison that follows from passing on an empty or nearly empty window.
  EXPECT_GT(inWindow, 1000u);
  // The one record just below the window that the search may start on.
  EXPECT_TRUE(compact == inWindow || compact == inWindow + 1) << compact << " vs " << inWindow;
  EXPECT_EQ(records(readFile(dir.file("fort.14"))).size(), compact);
  // The two outputs and NLINES in the control record have to agree: one compact and one full
  // record per converted line.
  EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), tio::OFFSET_NLINES), static_cast<int32_t>(compact));
}

TEST(Tiogen, InjectsBadCodesAndEarlierRecords) {
  TempDir dir;
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "20000", "--range", "490:510", "--window", "499:501", "--bad-codes",
                                "5", "--prefill", "4"})
                .status,
            0);
  // Read before tioconv runs, because the conversion appends to this same file.
  const std::vector<Bytes> before = records(readFile(dir.file("fort.12")));
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(records(readFile(dir.file("fort.14"))).size(), 4u);
  // NLINES already counts the prefilled records, so units 12, 14 and 93 agree before the
  // conversion starts.
  ASSERT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), tio::OFFSET_NLINES), 4);

  // One of each kind: isotope, LOGCODE1, LOGCODE2, LOGCODE3, level index.
  const RunResult run = runTioconv(dir.path());
  // Bad codes are not fatal: tioconv skips those records, reports them and still ends with 0.
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* field : {"ISOCODE", "LOGCODE1", "LOGCODE2", "LOGCODE3", "ILEV2"}) {
    EXPECT_NE(run.err.find(std::string(field) + " = "), std::string::npos) << field << "\n" << run.err;
  }
  // Five injected and five skipped means that no good record was dropped along with them.
  EXPECT_NE(run.err.find("5 records skipped in all"), std::string::npos) << run.err;

  const std::vector<Bytes> after = records(readFile(dir.file("fort.12")));
  ASSERT_GT(after.size(), 4u);
  // Byte equality of the first four records shows that tioconv added to the file and left what was
  // there alone.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "earlier record " << i + 1;
  EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), tio::OFFSET_NLINES),
            static_cast<int32_t>(after.size()));
}

// A short final record of each unit: tiodump names the offset; tioconv takes
// the line list's, stops with 71 before appending to a cut output and with
// 24 on a cut control record or level tables.
TEST(Tiogen, ShortFinalRecordsAreDamageTiodumpReports) {
  struct Case {
    const char* unit;
    int tioconvStatus;
    const char* damage;
  };
  const Case cases[] = {
      {"11", 0, "short final record 3000: 10 of 16 bytes"},
      {"12", 71, "short final record: count 32 needs 40 bytes, the file has 20 from here"},
      {"14", 71, "short final record: count 224 needs 232 bytes, the file has 116 from here"},
      {"48", 24, "short final record: count 22621200 needs 22621208 bytes"},
      {"93", 24, "short final record: count 2848 needs 2856 bytes, the file has 1428 from here"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Two prefilled records give units 12 and 14 something to cut; tiogen refuses the option for
    // those units without --prefill.
    ASSERT_EQ(tiogen(dir.path(), {"--lines", "3000", "--prefill", "2", "--short-final-record", c.unit}).status, 0);
    const std::string name = std::string("fort.") + c.unit;
    const uint64_t size = readFile(dir.file(name)).size();
    const RunResult dump = tiodump(dir.path(), {name});
    EXPECT_EQ(dump.status, 1) << c.unit;
    // Where the cut record begins. Unit 11 ends in 10 bytes of a 16-byte record, so it is size -
    // 10. In unit 12 the second record starts after one of 40 bytes. Units 48 and 93 hold a single
    // record, which starts at 0.
    const uint64_t offset = std::string(c.unit) == "11" ? size - 10 : (std::string(c.unit) == "12" ? 40 : 0);
    // Unit 14 differs because its first record takes 224 + 8 = 232 bytes.
    const uint64_t shown = std::string(c.unit) == "14" ? 232 : offset;
    EXPECT_NE(dump.err.find("damaged at offset " + std::to_string(shown) + ": " + c.damage), std::string::npos)
        << c.unit << ": " << dump.err;
    // Runs after tiodump, so the dump above sees the file as tiogen left it and not after a
    // conversion.
    EXPECT_EQ(runTioconv(dir.path()).status, c.tioconvStatus) << c.unit;
  }
}

TEST(Tiodump, ShowsTheWorkedExampleAsTioconvWroteIt) {
  TempDir dir;
  writeUnitFiles(dir, packedLine({}), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  const Bytes compact = records(readFile(dir.file("fort.12"))).at(0);
  const Bytes full = records(readFile(dir.file("fort.14"))).at(0);

  // Unit 12 holds only IGRID; --control supplies the IGRIDBEG needed to turn it into the
  // wavelength printed as WL.
  const RunResult csv = tiodump(dir.path(), {"--csv", "--control", "fort.93", "fort.12"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = csvRows(csv.out);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  // Each value as printed reads back as the stored one, and is the worked one.
  struct Item {
    const char* name;
    size_t offset;
    double worked;
  };
  const Item items[] = {
      {"STRENGTH", tio::COMPACT_OFFSET_STRENGTH, 7.64852036e-19},
      {"TABLOG1", tio::COMPACT_OFFSET_LOGCODE1_VALUE, 4130.4766},
      {"WIDTH1", tio::COMPACT_OFFSET_WIDTH1, 5.48046541e-9},
      {"WIDTH2", tio::COMPACT_OFFSET_WIDTH2, 5.49307996e-33},
      {"WIDTH3", tio::COMPACT_OFFSET_WIDTH3, 1.32683454e-23},
      {"ZERO", tio::COMPACT_OFFSET_ZERO, 0.0},
  };
  EXPECT_EQ(row.at("REC"), "1");
  // IGRID counts from 1 at IGRIDBEG, so 862 lies 861 steps on, at about 499.8609 nm. The grid step
  // there is about 0.001 nm, and the air wavelength 499.8605 checked below is within half a step
  // of it.
  EXPECT_EQ(row.at("IGRID"), "862");
  EXPECT_EQ(row.at("MOLECULE"), "366");
  for (const Item& item : items) {
    // Parsed with strtof because the field is a 4-byte float: the printed digits have to lead back
    // to the identical float, which the exact comparison below demands.
    const float printed = std::strtof(row.at(item.name).c_str(), nullptr);
    EXPECT_EQ(printed, f32At(compact, item.offset)) << item.name;
    // The tolerance is relative, as the values span 36 powers of ten; 2e-7 is a little above the
    // spacing of floats. For ZERO it becomes 0, so that one has to match exactly.
    EXPECT_NEAR(printed, item.worked, std::fabs(item.worked) * 2e-7) << item.name;
  }
  // The grid point of IGRID 862: IGRIDBEG 3106307 + 861 steps.
  EXPECT_NEAR(std::strtod(row.at("WL").c_str(), nullptr), std::exp(3107168.0 * std::log(1.0 + 1.0 / 500000.0)),
              1e-9);

  // The aligned view prints the same texts.
  const RunResult aligned = tiodump(dir.path(), {"--control", "fort.93", "fort.12"});
  ASSERT_EQ(aligned.status, 0);
  for (const Item& item : items) EXPECT_NE(aligned.out.find(row.at(item.name)), std::string::npos) << item.name;

  const auto fullRows = csvRows(tiodump(dir.path(), {"--csv", "fort.14"}).out);
  ASSERT_EQ(fullRows.size(), 1u);
  // No tolerance here: the literals are the exact floats expected, including the rounding in their
  // last digit.
  EXPECT_EQ(std::strtof(fullRows[0].at("LOGGF").c_str(), nullptr), -1.3840001f);
  EXPECT_EQ(std::strtof(fullRows[0].at("LOGWIDTH").c_str(), nullptr), 7.6160002f);
  EXPECT_EQ(std::strtod(fullRows[0].at("WLAIR").c_str(), nullptr), f64At(full, tio::FULL_OFFSET_WLAIR));
  EXPECT_NEAR(std::strtod(fullRows[0].at("WLAIR").c_str(), nullptr), 499.8604834, 1e-7);
  EXPECT_EQ(fullRows[0].at("MASSNO"), "48");
  // The label keeps its full 8 characters, so the trailing blanks have to survive the printing.
  EXPECT_EQ(fullRows[0].at("ISOTOPE_LABEL"), "48      ");
  EXPECT_EQ(fullRows[0].at("BRAX"), "BRAX");

  const auto lineRows = csvRows(tiodump(dir.path(), {"--csv", "fort.11"}).out);
  ASSERT_EQ(lineRows.size(), 1u);
  EXPECT_EQ(lineRows[0].at("IWL"), "12429219");
  EXPECT_EQ(lineRows[0].at("MASSNO"), "48");
  EXPECT_EQ(lineRows[0].at("ILEV1"), "1003");
  EXPECT_EQ(lineRows[0].at("ILEV2"), "1008");
  EXPECT_NEAR(std::strtod(lineRows[0].at("WLVAC").c_str(), nullptr), 499.9999244, 1e-7);

  const auto controlRows = csvRows(tiodump(dir.path(), {"--csv", "fort.93"}).out);
  ASSERT_EQ(controlRows.size(), 1u);
  EXPECT_EQ(controlRows[0].at("NLINES"), "1");
  // The first grid point not below WLBEG: ln 499 / ln(1 + 1/500000) is about 3106306.2, rounded up
  // to 3106307.
  EXPECT_EQ(controlRows[0].at("IGRIDBEG"), "3106307");
  EXPECT_EQ(controlRows[0].at("WLBEG"), "499");
}

TEST(Tiodump, ReportsDamageWithItsOffsetAfterTheRecordsBefore) {
  ByteWriter good;
  // Eight 4-byte fields make the 32 data bytes of a compact record, and framed brings it to 40.
  // The offsets in the messages below are multiples of that.
  good.i32(1).f32(1e-20f).i32(366).f32(10.0f).f32(1e-9f).f32(1e-33f).f32(1e-23f).f32(0.0f);
  const Bytes record = framed(good.bytes);
  const auto times = [&](int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), record.begin(), record.end());
    return out;
  };
  // Takes a by value, so the caller's bytes stay as they are and temporaries can be passed.
  const auto append = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes trailingDiffers = times(3);
  // The third record starts at 80 and its trailing count sits 36 bytes further, at 116. The count
  // is little-endian, so changing this low byte turns 32 into 33.
  trailingDiffers[2 * 40 + 36] = 33;
  Bytes shortData = good.bytes;
  // Framed again afterwards, this record has matching counts of 28. Only a check against the
  // length that unit 12 requires can find it.
  shortData.resize(28);
  struct Case {
    const char* name;
    Bytes file;
    size_t goodRecords;
    std::string message;
  };
  const Case cases[] = {
      {"broken frame", trailingDiffers, 2,
       "damaged at offset 80: broken frame: trailing count 33 at offset 116 differs from the leading count 32"},
      {"short final record", append(times(1), Bytes(record.begin(), record.begin() + 20)), 1,
       "damaged at offset 40: short final record: count 32 needs 40 bytes, the file has 20 from here"},
      {"stray bytes", append(times(2), Bytes{1, 2}), 2,
       "damaged at offset 80: short final record: 2 bytes where a record count belongs"},
      {"negative count", append(times(1), ByteWriter().i32(-32).bytes), 1,
       "damaged at offset 40: broken frame: record count -32 (a record in pieces)"},
      {"wrong length", append(times(1), framed(shortData)), 1,
       "damaged at offset 40: a record of 28 data bytes, unit 12 holds 32"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("fort.12"), c.file);
    const RunResult dump = tiodump(dir.path(), {"--csv", "fort.12"});
    EXPECT_EQ(dump.status, 1) << c.name;
    EXPECT_EQ(dump.err, "tiodump: fort.12: " + c.message + "\n") << c.name;
    // The whole records ahead of the damage still have to appear on stdout, although the run ends
    // with 1.
    EXPECT_EQ(csvRows(dump.out).size(), c.goodRecords) << c.name;
  }

  TempDir dir;
  // A line list has no counts, so only its size can reveal damage: 2 * 16 = 32 good bytes, then 8
  // bytes of a third record.
  writeFile(dir.file("fort.11"), append(packedList(2, 100, 1), Bytes(8, 0)));
  const RunResult dump = tiodump(dir.path(), {"fort.11"});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.err, "tiodump: fort.11: damaged at offset 32: short final record 3: 8 of 16 bytes\n");
}

TEST(Tiodump, SelectsRecordsRecognisesKindsAndPlots) {
  TempDir dir;
  writeUnitFiles(dir, packedList(5, 12429219, 500), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  // Confirms that all five lines were converted; the record numbers used in the rest of this test
  // depend on it.
  ASSERT_EQ(records(readFile(dir.file("fort.12"))).size(), 5u);

  // Named anything, a file is known by its first record.
  writeFile(dir.file("lines.bin"), readFile(dir.file("fort.12")));
  const auto rows = csvRows(tiodump(dir.path(), {"--csv", "--records", "2:3", "lines.bin"}).out);
  // Both ends of a range are included, and REC keeps the numbering of the file instead of
  // restarting at 1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("REC"), "2");
  EXPECT_EQ(rows[1].at("REC"), "3");
  // The IGRID column is the sign that lines.bin was taken for a compact file.
  EXPECT_EQ(rows[0].count("IGRID"), 1u);
  // An open end runs to the last record: 4 and 5 of the five.
  EXPECT_EQ(csvRows(tiodump(dir.path(), {"--csv", "--records", "4:", "fort.14"}).out).size(), 2u);
  // Told the kind, it reads the list's bytes as that kind.
  EXPECT_EQ(tiodump(dir.path(), {"--kind", "control", "fort.11"}).status, 1);
  // A reversed range counts as a bad option (2), unlike a range past the end of the file (3)
  // below.
  EXPECT_EQ(tiodump(dir.path(), {"--records", "3:2", "fort.12"}).status, 2);
  // An empty file has no first record: a unit's file name (its number also
  // with leading zeros) still says the kind, any other name none.
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
  for (const auto& [name, known] :
       {std::pair{"fort.14", true}, {"fort.0093", true}, {"fort.12x", false}, {"fort.7", false}}) {
    // The path is relative because it serves twice: as the argument, seen from the test folder,
    // and as the start of the expected message.
    const std::string path = "empty/" + std::string(name);
    writeFile(dir.file(path), Bytes{});
    const RunResult run = tiodump(dir.path(), {path});
    EXPECT_EQ(run.status, 0) << name;
    // Compares two booleans: the plain "empty file" line has to appear exactly when the name does
    // not tell the kind.
    EXPECT_EQ(run.out == path + ": empty file, no records\n", !known) << name << ": " << run.out;
  }

  // A range that begins past the last record (or level) selects nothing and
  // says so with status 3; one that only ends past it shows what there is.
  struct PastTheEnd {
    std::vector<std::string> arguments;
    const char* message;
  };
  const PastTheEnd pastTheEnd[] = {
      {{"--records", "6:9", "fort.12"}, "tiodump: fort.12: no record 6: the file holds 5 records"},
      {{"--csv", "--records", "7:", "fort.14"}, "tiodump: fort.14: no record 7: the file holds 5 records"},
      {{"--records", "99999", "fort.11"}, "tiodump: fort.11: no record 99999: the file holds 5 records"},
      {{"--records", "2", "fort.93"}, "tiodump: fort.93: no record 2: the file holds 1 record"},
      {{"--records", "269301:", "fort.48"}, "tiodump: fort.48: no level 269301: the file holds 269300 levels"},
  };
  for (const PastTheEnd& c : pastTheEnd) {
    const RunResult run = tiodump(dir.path(), c.arguments);
    EXPECT_EQ(run.status, 3) << c.message;
    EXPECT_EQ(run.out, "") << c.message;  // not even the table's header
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
  }
  // Only the start of a range has to exist: 5:9 shows record 5 and stops.
  EXPECT_EQ(csvRows(tiodump(dir.path(), {"--csv", "--records", "5:9", "fort.12"}).out).size(), 1u);

  // Asked for alone, the plot is all that is written; --text or --csv print
  // the records as well, exactly as without the plot.
  const RunResult plot = tiodump(dir.path(), {"--control", "fort.93", "--plot", "spectrum.svg", "fort.12"});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.out, "");
  EXPECT_EQ(plot.err, "");
  for (const char* text : {"--text", "--csv"}) {
    const RunResult both = tiodump(dir.path(), {"--control", "fort.93", "--plot", "both.svg", text, "fort.12"});
    EXPECT_EQ(both.status, 0) << both.err;
    // The run to compare with has no --text, so this also checks that the aligned text is what
    // tiodump prints by default.
    const std::vector<std::string> textOnly =
        std::string(text) == "--csv" ? std::vector<std::string>{"--control", "fort.93", "--csv", "fort.12"}
                                     : std::vector<std::string>{"--control", "fort.93", "fort.12"};
    EXPECT_EQ(both.out, tiodump(dir.path(), textOnly).out) << text;
    // The picture must not depend on whether the records are printed too.
    EXPECT_EQ(readFile(dir.file("both.svg")), readFile(dir.file("spectrum.svg"))) << text;
  }
  // A control record has nothing to plot, so asking for it is refused like a bad option.
  EXPECT_EQ(tiodump(dir.path(), {"--plot", "x.svg", "fort.93"}).status, 2);
}

// tools/corpus.py on three kinds of case (a conversion, a refused write, a
// failure stop), each in both modes: the recording build verifies clean, and a
// program that changes one output byte, or a stored text that no longer
// matches, is a DIFF naming the file and offset or the line.
TEST(Corpus, VerifiesTheRecordingBuildAndNamesTheFirstDifference) {
  if (*TIOCONV_TEST_PYTHON == '\0') {
    GTEST_SKIP() << "python3 was not found when the build was configured (Debian: python3)";
  }
  TempDir dir;
  const std::string script = std::string(SOURCE_DIR) + "/tools/corpus.py";
  const std::string corpus = dir.file("corpus");
  const RunResult recorded =
      runProgram({TIOCONV_TEST_PYTHON, script, "record", "--tiogen", TIOGEN_BINARY, "--tioconv", TIOCONV_BINARY,
                  "--out", corpus, "--only", "window-inside", "--only", "fsize-limit-unit12", "--only", "wlbeg-zero"},
                 dir.path());
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  // The program is a parameter, so the same recorded corpus can be checked against tioconv itself
  // and against the altered wrapper.
  const auto verify = [&](const std::string& program) {
    return runProgram({TIOCONV_TEST_PYTHON, script, "verify", "--tioconv", program, "--corpus", corpus}, dir.path());
  };
  const RunResult same = verify(TIOCONV_BINARY);
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("corpus: PASSED: 6 cases: 6 ok"), std::string::npos) << same.out;

  // The program with byte 100 of unit 12 changed after every run that wrote that far.
  const std::string changed = dir.file("changed-tioconv");
  // The wrapper saves tioconv's status first and exits with it; otherwise the status would differ
  // as well. conv=notrunc keeps the bytes behind the changed one, where dd would otherwise cut the
  // file to 101 bytes. The size test leaves short or empty outputs alone.
  const std::string wrapper = std::string("#!/bin/sh\n") + TIOCONV_BINARY +
                              "\nstatus=$?\n"
                              "[ $(stat -c %s fort.12) -gt 100 ] && printf Z | dd of=fort.12 bs=1 seek=100 "
                              "conv=notrunc 2>/dev/null\nexit $status\n";
  writeFile(changed, Bytes(wrapper.begin(), wrapper.end()));
  ASSERT_EQ(chmod(changed.c_str(), 0755), 0);
  const std::string stderrFile = corpus + "/wlbeg-zero.unbuf/expected/stderr";
  const Bytes text = readFile(stderrFile);
  // Keeps 20 bytes, which ends one character into the second line; hence "expected 't'" below. The
  // stored text has to be at least that long. Only the unbuf case is altered, so its buf twin
  // still has to pass.
  writeFile(stderrFile, Bytes(text.begin(), text.begin() + 20));

  const RunResult differs = verify(changed);
  EXPECT_EQ(differs.status, 1) << differs.out << differs.err;
  // Two window-inside and two fsize-limit cases differ by the changed byte and wlbeg-zero.unbuf by
  // its stored text, which makes five; wlbeg-zero.buf is the one left ok.
  for (const char* line : {"DIFF  window-inside.unbuf: fort.12: first difference at offset 100 (expected 4000 bytes",
                           "DIFF  window-inside.buf: fort.12: first difference at offset 100",
                           "DIFF  fsize-limit-unit12.buf: fort.12: first difference at offset 100",
                           "DIFF  wlbeg-zero.unbuf: stderr line 2: expected 't', got 'tioconv: severe (65): control",
                           "ok    wlbeg-zero.buf", "corpus: FAILED: 6 cases: 1 ok, 5 differ"}) {
    EXPECT_NE(differs.out.find(line), std::string::npos) << line << "\n" << differs.out;
  }
}

TEST(Tools, RefuseBadOptionsWithStatus2AndSayWhy) {
  TempDir dir;
  struct Case {
    std::vector<std::string> argv;
    const char* message;
    // The default lets most entries below name only arguments and message; the last two set it to
    // false.
    bool pointsToHelp = true;  // a bad option, not a file that cannot be read
  };
  const Case cases[] = {
      {{TIOGEN_BINARY, "--lines", "0", dir.file("a")}, "tiogen: --lines must be 1..2147483646"},
      {{TIOGEN_BINARY, "--range", "600:500", dir.file("a")}, "tiogen: --range must be two wavelengths in nm"},
      {{TIOGEN_BINARY, "--window", "-1:500", dir.file("a")}, "tiogen: --window must be two wavelengths in nm"},
      {{TIOGEN_BINARY, "--short-final-record", "12", dir.file("a")}, "tiogen: --short-final-record 12 or 14 needs --prefill"},
      {{TIOGEN_BINARY, "--short-final-record", "13", dir.file("a")}, "tiogen: --short-final-record takes a unit"},
      {{TIOGEN_BINARY, "--seed", "x", dir.file("a")}, "tiogen: --seed needs an integer"},
      {{TIOGEN_BINARY, dir.file("a"), "--seeds"}, "tiogen: unknown option --seeds"},
      {{TIOGEN_BINARY, "--seed"}, "tiogen: --seed needs a value"},
      {{TIOGEN_BINARY, dir.file("a"), dir.file("b")}, "tiogen: more than one directory given"},
      // Read from left to right: a refusal before --help is what is said.
      {{TIOGEN_BINARY, "--seed", "x", "--help", dir.file("a")}, "tiogen: --seed needs an integer"},
      {{TIODUMP_BINARY, "f", "--record"}, "tiodump: unknown option --record"},
      {{TIODUMP_BINARY, "f", "g"}, "tiodump: more than one file given"},
      {{TIODUMP_BINARY, "--records", "0:2", "f"}, "tiodump: --records needs record numbers from 1"},
      {{TIODUMP_BINARY, "--kind", "deck", "f"}, "tiodump: --kind must be control, lines, compact, full or levels"},
      {{TIODUMP_BINARY, "--text", "--csv", "f"}, "tiodump: --text and --csv exclude each other"},
      {{TIODUMP_BINARY, "--check", "--csv", dir.path()}, "tiodump: --check takes no other option"},
      {{TIODUMP_BINARY, "--check", dir.file("missing")}, "tiodump: cannot check in ", false},
      {{TIODUMP_BINARY, dir.file("missing")}, "tiodump: cannot open ", false},
  };
  for (const Case& c : cases) {
    const RunResult run = runProgram(c.argv, dir.path());
    EXPECT_EQ(run.status, 2) << c.message;
    // rfind with position 0 can match only at the start, so this tests that stderr begins with the
    // message.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    const std::string pointer = c.argv[0] == TIODUMP_BINARY ? "(tiodump --help shows the usage)\n"
                                                            : "(tiogen --help shows the usage)\n";
    if (c.pointsToHelp) {
      EXPECT_TRUE(run.err.ends_with(pointer)) << run.err;
    }
  }
  // tioconv's version line, "tioconv 1.0.0\n", names the other programs' too.
  const std::string version = runProgram({TIOCONV_BINARY, "--version"}, dir.path()).out.substr(7);
  for (const char* program : {TIOGEN_BINARY, TIODUMP_BINARY}) {
    const RunResult help = runProgram({program, "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status: 0 "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("; 2 bad options"), std::string::npos) << help.out;
    // --help answers whatever follows it.
    const RunResult helpFirst = runProgram({program, "--help", "--no-such-option", "x", "y"}, dir.path());
    EXPECT_EQ(helpFirst.status, 0);
    EXPECT_EQ(helpFirst.out, help.out);
    EXPECT_EQ(helpFirst.err, "");
    const RunResult versionRun = runProgram({program, "--version"}, dir.path());
    EXPECT_EQ(versionRun.status, 0);
    // Wrapping one side in std::string makes this compare the text; two char pointers would
    // compare addresses.
    const std::string name = program == std::string(TIOGEN_BINARY) ? "tiogen" : "tiodump";
    EXPECT_EQ(versionRun.out, name + version);
  }
  // Most of the tiogen cases above name this folder, so it would exist if one of them had begun to
  // write.
  EXPECT_FALSE(fileExists(dir.file("a"))) << "nothing is written on bad options";
}

// --repair cuts a cut output back to its last whole record, so that tioconv
// appends to it again, or to the first N records; a whole file and a line
// list are left alone.
TEST(Tiodump, RepairCutsBackToTheLastWholeRecordOrToNRecords) {
  TempDir dir;
  // Repair goes by the counts around a record, so any 32 data bytes will do; framed, they take 40.
  const Bytes whole = framed(Bytes(32, 0x11));
  const Bytes two = [&] {
    Bytes b = whole;
    b.insert(b.end(), whole.begin(), whole.end());
    return b;
  }();
  Bytes cut = two;
  // The start of a third record: the count 32 in little-endian and a single data byte. That is 5
  // bytes after 80, the 85 in the message.
  cut.insert(cut.end(), {0x20, 0x00, 0x00, 0x00, 0xAB});
  writeFile(dir.file("fort.12"), cut);

  RunResult run = tiodump(dir.path(), {"--repair", "fort.12"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("fort.12")), two);
  EXPECT_NE(run.out.find("cut from 85 to 80 bytes, 2 whole records kept"), std::string::npos) << run.out;

  // A second run on the repaired file has to succeed without changing it.
  run = tiodump(dir.path(), {"--repair", "fort.12"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("nothing to cut"), std::string::npos) << run.out;

  // ":1" keeps the first record only, so here a whole record is cut away on request.
  run = tiodump(dir.path(), {"--repair", "--records", ":1", "fort.12"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("fort.12")), whole);

  // 40 bytes are two and a half records of a line list. The file does end short, yet repair has to
  // refuse it and leave its size unchanged.
  writeFile(dir.file("fort.11"), Bytes(40, 0));
  run = tiodump(dir.path(), {"--repair", "fort.11"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(readFile(dir.file("fort.11")).size(), 40u);
}
