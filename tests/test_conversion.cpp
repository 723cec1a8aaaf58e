// The conversion loop, run through the real program: the compact and full
// line records it appends, the control record it rewrites, and what it does
// with records it cannot convert. A file it cannot write is in
// test_writefailures.
//
// Expected records are computed here from the record layouts, in the
// precision and order of operations the pipeline fixes (double for
// wavelengths and logarithms, single for everything stored), and the worked
// example is also held against the values worked out for it by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/lineconversion.h"
#include "records/compactline.h"
#include "records/fullline.h"
#include "records/synthesisgrid.h"
#include "tables/tables.h"
#include "testkit.h"
#include "units/leveltablememory.h"

using namespace testkit;

namespace {

constexpr double WLCODESTEP = 4.999998750699306e-7;  // ln(1 + 1/2000000)
constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;

// The default control record's window, 499.0 to 501.0 nm, as line-list codes.
constexpr int32_t IWLBEG = 12425215;
constexpr int32_t IWLEND = 12433215;

constexpr float XISO[5] = {0.0793f, 0.0728f, 0.7394f, 0.0551f, 0.0534f};
constexpr float X2ISO[5] = {-1.101f, -1.138f, -0.131f, -1.259f, -1.272f};

// exp and ln in extended precision rounded once to double: correctly rounded
// for all but the rarest arguments, and the same on every x86-64 machine.
double expd(double x) { return static_cast<double>(std::exp(static_cast<long double>(x))); }
double logd(double x) { return static_cast<double>(std::log(static_cast<long double>(x))); }

float exponentOf(int code) { return static_cast<float>(code - 16384) * 0.001f; }

// 10 ** exponent in extended precision rounded to single.
float tablog(int code) {
  return static_cast<float>(std::pow(10.0L, static_cast<long double>(exponentOf(code))));
}

// Edlen 1966, standard air, in wavenumbers.
double vacair(double wlvac) {
  const double waven = 1.0e7 / wlvac;
  const double s2 = waven * waven;
  const double n = (2406030.0 / (1.3e10 - s2) + 1.0000834213) + 15997.0 / (3.89e9 - s2);
  return wlvac / n;
}

float shiftAt(double w) { return static_cast<float>(vacair(w) - w); }

// The tabulated shift of the nearest 0.1 nm grid point; none below 200 nm;
// beyond the table (6000.05 nm and up) the shift at the wavelength itself.
float airShift(double wlvac) {
  const double index = std::trunc(wlvac * 10.0 + 0.5);
  if (index < 2000.0) return 0.0f;
  if (index > 60000.0) return shiftAt(wlvac);
  return shiftAt(static_cast<double>(static_cast<float>(index) * 0.1f));
}

double ratiolgOf(const ControlFields& c) {
  return c.RATIOLG != 0.0 ? c.RATIOLG : std::log(1.0 + 1.0 / 500000.0);
}

int32_t firstGridIndex(const ControlFields& c) {
  const double ratiolg = ratiolgOf(c);
  int32_t index = static_cast<int32_t>(std::trunc(logd(c.WLBEG) / ratiolg));
  if (c.WLBEG > expd(index * ratiolg)) ++index;
  return index;
}

int32_t codeOf(double wl) { return static_cast<int32_t>(std::trunc(logd(wl) / WLCODESTEP + 0.5)); }

const LevelValues* findLevel(const std::vector<LevelValues>& levels, int32_t level, int slot) {
  for (const LevelValues& v : levels) {
    if (v.level == level && v.slot == slot) return &v;
  }
  return nullptr;
}

float jOf(const std::vector<LevelValues>& levels, int32_t level) {
  for (const LevelValues& v : levels) {
    if (v.level == level) return v.j;
  }
  return 0.0f;
}

Bytes labelOf(const std::vector<LevelValues>& levels, int32_t level, int slot) {
  const LevelValues* v = findLevel(levels, level, slot);
  if (v == nullptr) return Bytes(8, 0);
  const std::string padded = v->label + std::string(8 - v->label.size(), ' ');
  return Bytes(padded.begin(), padded.end());
}

// Everything the program should make of one packed record.
struct Expected {
  double wlvac, wlair, wlsyn;
  int isoslot, massno;
  int32_t ilev1, ilev2;
  float freq, freq4pi;
  int32_t igrid;
  float strength, width1, width2, width3;
  Bytes compact;  // 32 data bytes
  Bytes full;     // 224 data bytes
};

Expected expect(const PackedFields& p, const ControlFields& c, const std::vector<LevelValues>& levels = {}) {
  Expected e;
  e.wlvac = expd(static_cast<double>(p.IWL) * WLCODESTEP);
  e.wlair = e.wlvac + static_cast<double>(airShift(e.wlvac));
  e.wlsyn = c.IFVAC == 1 ? e.wlvac : e.wlair;
  e.isoslot = std::abs(p.ISOCODE) - 8949;
  e.massno = std::abs(p.ISOCODE) - 8904;
  e.ilev1 = 10 * p.LEVCODE1 + std::abs(p.LEVCODE2) % 10;
  e.ilev2 = e.ilev1 + p.LEVCODE2 / 10;
  e.freq = static_cast<float>(static_cast<double>(2.9979246e17f) / e.wlsyn);
  e.freq4pi = e.freq * 12.5664f;
  e.igrid = static_cast<int32_t>(std::trunc(logd(e.wlsyn) / ratiolgOf(c) + 0.5)) - firstGridIndex(c) + 1;
  e.strength = ((tablog(p.LOGCODE2) * 0.01502f) / e.freq) * XISO[e.isoslot - 1];
  e.width1 = tablog(p.LOGCODE3) / e.freq4pi;
  e.width2 = tablog(1) / e.freq4pi;
  e.width3 = tablog(9384) / e.freq4pi;

  e.compact = ByteWriter()
                  .i32(e.igrid).f32(e.strength).i32(366).f32(tablog(p.LOGCODE1))
                  .f32(e.width1).f32(e.width2).f32(e.width3).f32(0.0f)
                  .bytes;

  const LevelValues* lower = findLevel(levels, e.ilev1, e.isoslot);
  const LevelValues* upper = findLevel(levels, e.ilev2, e.isoslot);
  const std::string isotopeLabel = std::to_string(e.massno) + std::string(6, ' ');
  ByteWriter full;
  full.f64(e.wlair)
      .f64(lower != nullptr ? lower->energy : 0.0)
      .f64(upper != nullptr ? upper->energy : 0.0)
      .raw(labelOf(levels, e.ilev1, e.isoslot))
      .text(std::string(8, ' '))
      .raw(labelOf(levels, e.ilev2, e.isoslot))
      .text(isotopeLabel)
      .text(std::string(32, ' '))
      .f64(e.wlsyn)
      .raw(Bytes(16, 0))
      .i32(366)
      .raw(Bytes(12, 0))
      .text("BRAX")
      .i32(0).i32(0).i32(16).f32(0.0f)
      .i32(e.massno)
      .f32(X2ISO[e.isoslot - 1])
      .f32(exponentOf(p.LOGCODE2))
      .f32(jOf(levels, e.ilev1))
      .f32(jOf(levels, e.ilev2))
      .f32(822.0f)
      .f32(tablog(p.LOGCODE1))
      .f32(tablog(p.LOGCODE2))
      .f32(-9.99f)
      .f32(exponentOf(p.LOGCODE3))
      .f32(-7.0f)
      .raw(Bytes(24, 0))
      .i32(0)
      .i32(0);
  e.full = full.bytes;
  return e;
}

Bytes listOf(const std::vector<PackedFields>& lines) {
  Bytes list;
  for (const PackedFields& f : lines) {
    const Bytes one = packedLine(f);
    list.insert(list.end(), one.begin(), one.end());
  }
  return list;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The printed value of a quantity, to the digits printed: `relative` is a
// unit or so of the last printed digit.
void expectPrinted(double actual, double printed, double relative, const char* what) {
  EXPECT_NEAR(actual, printed, std::fabs(printed) * relative) << what;
}

// Lines of the level-table fixture used by the worked example: the two
// levels of the line in slot 3, and neighbours in level and slot holding
// other values, so a lookup one level or one slot off shows.
const std::vector<LevelValues> WORKED_LEVELS = {
    {1003, 3, 12345.678, 7.5f, "X1 v=3"},  {1008, 3, 23456.789, 8.5f, "A2 v=8"},
    {1002, 3, -1.0, 91.0f, "L-1"},         {1004, 3, -2.0, 92.0f, "L+1"},
    {1007, 3, -3.0, 93.0f, "U-1"},         {1009, 3, -4.0, 94.0f, "U+1"},
    {1003, 2, -5.0, 7.5f, "SLOT2"},        {1003, 4, -6.0, 7.5f, "SLOT4"},
    {1008, 2, -7.0, 8.5f, "SLOT2"},        {1008, 4, -8.0, 8.5f, "SLOT4"},
};

struct Output {
  RunResult run;
  Bytes compact;  // unit 12 after the run
  Bytes full;     // unit 14 after the run
  Bytes control;  // unit 93 after the run
};

Output convertIn(const TempDir& dir, const std::map<std::string, std::string>& env = {}) {
  Output o;
  o.run = runTioconv(dir.path(), env);
  o.compact = readFile(dir.file("fort.12"));
  o.full = readFile(dir.file("fort.14"));
  o.control = readFile(dir.file("fort.93"));
  return o;
}

Output convert(const std::vector<PackedFields>& lines, const ControlFields& control) {
  TempDir dir;
  writeUnitFiles(dir, listOf(lines), control);
  return convertIn(dir);
}

// Lines of the default window, ten codes apart, cycling through isotopes and codes.
std::vector<PackedFields> windowLines(int count) {
  std::vector<PackedFields> lines;
  for (int i = 0; i < count; ++i) {
    PackedFields f;
    f.IWL = IWLBEG + 10 * i;
    f.ISOCODE = static_cast<int16_t>((i % 2 == 0 ? 1 : -1) * (8950 + i % 5));
    f.LOGCODE1 = static_cast<uint16_t>(1 + 131 * i);
    f.LOGCODE2 = static_cast<int16_t>(32767 - 97 * i);
    f.LOGCODE3 = static_cast<int16_t>(16384 + 7 * i);
    f.LEVCODE1 = static_cast<int16_t>(1 + i);
    f.LEVCODE2 = static_cast<int16_t>(i % 3 == 0 ? 57 : -57);
    lines.push_back(f);
  }
  return lines;
}

std::vector<std::string> summaryOf(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  return all.size() < 4 ? all : std::vector<std::string>(all.end() - 4, all.end());
}

}  // namespace

// The worked example: window 499.0 to 501.0 nm, IFVAC 0, LINOUT 0, and the
// packed record 12429219, 8952, 20000, 15000, 24000, 100, 53.
TEST(Conversion, WorkedExampleBitForBit) {
  const ControlFields control;
  const PackedFields line;
  const Expected e = expect(line, control, WORKED_LEVELS);

  // The chain of first principles against the hand-worked values.
  EXPECT_EQ(firstGridIndex(control), 3106307);
  EXPECT_EQ(codeOf(control.WLBEG), IWLBEG);
  EXPECT_EQ(codeOf(control.WLEND), IWLEND);
  expectPrinted(e.wlvac, 499.9999244, 2e-10, "WLVAC");
  EXPECT_EQ(std::trunc(e.wlvac * 10.0 + 0.5), 5000.0);
  expectPrinted(airShift(e.wlvac), -0.1394410, 1e-6, "AIRSHIFT(5000)");
  expectPrinted(e.wlair, 499.8604834, 2e-10, "WLAIR");
  EXPECT_EQ(e.isoslot, 3);
  EXPECT_EQ(e.massno, 48);
  EXPECT_EQ(e.ilev1, 1003);
  EXPECT_EQ(e.ilev2, 1008);
  expectPrinted(e.freq, 5.99752253e14, 2e-9, "FREQ");
  expectPrinted(e.freq4pi, 7.53672647e15, 2e-9, "FREQ4PI");

  TempDir dir;
  writeUnitFiles(dir, packedLine(line), control);
  writeLevelTables(dir.file("fort.48"), WORKED_LEVELS);
  const Output out = convertIn(dir);
  ASSERT_EQ(out.run.status, 0) << out.run.err;

  const std::vector<Bytes> compact = records(out.compact);
  ASSERT_EQ(compact.size(), 1u);
  EXPECT_EQ(compact[0], e.compact);
  EXPECT_EQ(i32At(compact[0], 0), 862);
  expectPrinted(f32At(compact[0], 4), 7.64852036e-19, 2e-9, "strength");
  EXPECT_EQ(i32At(compact[0], 8), 366);
  expectPrinted(f32At(compact[0], 12), 4130.4766, 2e-8, "TABLOG(LOGCODE1)");
  expectPrinted(f32At(compact[0], 16), 5.48046541e-9, 2e-9, "first width");
  expectPrinted(f32At(compact[0], 20), 5.49307996e-33, 2e-9, "second width");
  expectPrinted(f32At(compact[0], 24), 1.32683454e-23, 2e-9, "third width");
  EXPECT_EQ(f32At(compact[0], 28), 0.0f);

  const std::vector<Bytes> full = records(out.full);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0], e.full);
  expectPrinted(f64At(full[0], 0), 499.8604834, 2e-10, "WLAIR at 0");
  EXPECT_EQ(f64At(full[0], 8), 12345.678);
  EXPECT_EQ(f64At(full[0], 16), 23456.789);
  EXPECT_EQ(std::string(full[0].begin() + 24, full[0].begin() + 32), "X1 v=3  ");
  EXPECT_EQ(std::string(full[0].begin() + 40, full[0].begin() + 48), "A2 v=8  ");
  EXPECT_EQ(std::string(full[0].begin() + 48, full[0].begin() + 56), "48      ");
  expectPrinted(f64At(full[0], 88), 499.8604834, 2e-10, "WLSYN at 88");
  EXPECT_EQ(i32At(full[0], 112), 366);
  EXPECT_EQ(f32At(full[0], 156), -1.3840001f);
  EXPECT_EQ(f32At(full[0], 160), 7.5f);
  EXPECT_EQ(f32At(full[0], 164), 8.5f);
  EXPECT_EQ(f32At(full[0], 184), 7.6160002f);
}

// Only IFVAC = 1 places the line at its vacuum wavelength; the air
// wavelength still fills offset 0 of the full record. Any other value
// (0, 2) gives the air placement, byte for byte the same.
TEST(Conversion, IfvacChoosesThePlacementWavelength) {
  const PackedFields line;
  ControlFields air;
  ControlFields vacuum;
  vacuum.IFVAC = 1;
  ControlFields two;
  two.IFVAC = 2;

  const Output outAir = convert({line}, air);
  const Output outVacuum = convert({line}, vacuum);
  const Output outTwo = convert({line}, two);
  for (const Output* o : {&outAir, &outVacuum, &outTwo}) ASSERT_EQ(o->run.status, 0) << o->run.err;

  const Expected e = expect(line, vacuum);
  EXPECT_EQ(e.igrid, 1001);
  expectPrinted(e.strength, 7.65065449e-19, 2e-9, "vacuum strength");
  EXPECT_EQ(records(outVacuum.compact), std::vector<Bytes>{e.compact});
  EXPECT_EQ(records(outVacuum.full), std::vector<Bytes>{e.full});
  EXPECT_EQ(f64At(records(outVacuum.full).at(0), 0), expect(line, air).wlair);
  EXPECT_EQ(f64At(records(outVacuum.full).at(0), 88), e.wlvac);

  EXPECT_EQ(outTwo.compact, outAir.compact);
  EXPECT_EQ(outTwo.full, outAir.full);
  EXPECT_EQ(records(outAir.compact), std::vector<Bytes>{expect(line, air).compact});
}

// 250 lines appended after the records units 12 and 14 held; the control
// record comes back with NLINES 2 + 250 and every other byte as it was. The
// lines beyond the window are not read.
TEST(Conversion, AppendsAfterExistingRecordsAndRaisesNlines) {
  ControlFields control;
  control.NLINES = 2;
  std::vector<PackedFields> lines = windowLines(250);
  for (int i = 1; i <= 3; ++i) {
    PackedFields beyond;
    beyond.IWL = IWLEND + i;
    lines.push_back(beyond);
  }
  const Bytes oldCompact = concat({framed(Bytes(32, 0x11)), framed(Bytes(32, 0x07))});
  const Bytes oldFull = concat({framed(Bytes(224, 0x22)), framed(Bytes(224, 0x23))});

  TempDir dir;
  writeUnitFiles(dir, listOf(lines), control);
  writeFile(dir.file("fort.12"), oldCompact);
  writeFile(dir.file("fort.14"), oldFull);
  const Output out = convertIn(dir);
  ASSERT_EQ(out.run.status, 0) << out.run.err;

  std::vector<Bytes> wantCompact, wantFull;
  for (int i = 0; i < 250; ++i) {
    const Expected e = expect(lines[static_cast<size_t>(i)], control);
    wantCompact.push_back(framed(e.compact));
    wantFull.push_back(framed(e.full));
  }
  ASSERT_EQ(out.compact.size(), oldCompact.size() + 250 * COMPACT_FRAMED);
  ASSERT_EQ(out.full.size(), oldFull.size() + 250 * FULL_FRAMED);
  EXPECT_EQ(out.compact, concat({oldCompact, concat(wantCompact)}));
  EXPECT_EQ(out.full, concat({oldFull, concat(wantFull)}));

  ControlFields after = control;
  after.NLINES = 252;
  EXPECT_EQ(out.control, framed(controlRecord(after)));
  const std::vector<std::string> summary = summaryOf(out.run.out);
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0], "         250");
  EXPECT_EQ(summary[1], "       249 IS LAST LINE");
  expectPrinted(std::stod(summary[2]), expect(lines[249], control).wlsyn, 1e-7, "S3");
  EXPECT_EQ(summary[3], "       252 LINES WRITTEN ON TAPE 12");
}

// A list whose last record lies inside the window ends after record NREC.
// LINOUT -1 appends compact records only, S1 shows 0 and S3 still follows
// the last converted line; LINOUT 0 adds the full records.
TEST(Conversion, LinoutChoosesFullRecordsUpToTheLastRecordOfTheList) {
  const std::vector<PackedFields> lines = windowLines(4);
  for (const int32_t linout : {-1, 0}) {
    SCOPED_TRACE("LINOUT " + std::to_string(linout));
    ControlFields control;
    control.LINOUT = linout;
    // One earlier record in each output: unit 14 may not be ahead of unit 12.
    control.NLINES = 1;
    const Bytes oldFull = framed(Bytes(224, 0x33));
    TempDir dir;
    writeUnitFiles(dir, listOf(lines), control);
    writeFile(dir.file("fort.14"), oldFull);
    const Output out = convertIn(dir);
    ASSERT_EQ(out.run.status, 0) << out.run.err;

    std::vector<Bytes> wantCompact{records(earlierCompactRecords(1)).at(0)}, wantFull;
    for (const PackedFields& f : lines) {
      wantCompact.push_back(expect(f, control).compact);
      wantFull.push_back(expect(f, control).full);
    }
    EXPECT_EQ(records(out.compact), wantCompact);
    const std::vector<Bytes> full = records(out.full);
    if (linout < 0) {
      EXPECT_EQ(out.full, oldFull);
    } else {
      ASSERT_EQ(full.size(), 5u);
      EXPECT_EQ(std::vector<Bytes>(full.begin() + 1, full.end()), wantFull);
    }
    const std::vector<std::string> summary = summaryOf(out.run.out);
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0], linout < 0 ? "           0" : "           4");
    EXPECT_EQ(summary[1], "         3 IS LAST LINE");
    expectPrinted(std::stod(summary[2]), expect(lines[3], control).wlsyn, 1e-7, "S3");
    EXPECT_EQ(summary[3], "         5 LINES WRITTEN ON TAPE 12");
  }
}

// The compact and full records of each line converted on its own, in this
// process, by the program's pure conversion of one line: its wavelengths
// computed afresh (the level tables here are as empty as the fixture's).
std::pair<std::vector<Bytes>, std::vector<Bytes>> convertedOneByOne(const std::vector<PackedFields>& lines,
                                                                      const ControlFields& c) {
  static const tio::OwnedLevelTables emptyLevels = tio::newLevelTables(systemDoor());
  const double ratiolg = ratiolgOf(c);
  const tio::FullOutput fullOutput = c.LINOUT >= 0 ? tio::FullOutput::On : tio::FullOutput::Off;
  const tio::LineSettings settings{c.IFVAC, fullOutput, ratiolg, tio::firstGridIndex(c.WLBEG, ratiolg), IWLEND,
                                   emptyLevels.get()};
  std::pair<std::vector<Bytes>, std::vector<Bytes>> records;
  for (const PackedFields& f : lines) {
    const Bytes packed = packedLine(f);
    const tio::ConvertedLine line = tio::convertPackedLine(packed.data(), settings);
    Bytes compact(tio::COMPACT_LINE_LENGTH), full(tio::FULL_LINE_LENGTH);
    tio::encodeCompactLine(line.compact, compact.data());
    if (fullOutput == tio::FullOutput::On) tio::encodeFullLine(line.full, full.data());
    records.first.push_back(compact);
    records.second.push_back(full);
  }
  return records;
}

// Lines that share their code with the line before take its wavelengths
// without computing them again. Runs of one code of every length up to 9,
// across the chunks the worker threads take and the batches, in both modes
// and both placements: every record is the one its own code gives.
TEST(Conversion, LinesSharingACodeGetTheWavelengthsOfTheirOwnCode) {
  std::vector<PackedFields> lines(6000);
  int32_t code = IWLBEG;
  for (size_t i = 0, run = 0, left = 1; i < lines.size(); ++i) {
    if (--left == 0) {
      code += 1 + static_cast<int32_t>(run % 3);
      left = 1 + (run * 7) % 9;
      ++run;
    }
    PackedFields& f = lines[i];
    f.IWL = code;
    f.ISOCODE = static_cast<int16_t>(8950 + i % 5);
    f.LOGCODE1 = static_cast<uint16_t>(1 + (131 * i) % 32768);
    f.LOGCODE2 = static_cast<int16_t>(1 + (97 * i) % 32767);
    f.LOGCODE3 = static_cast<int16_t>(1 + (7 * i) % 32767);
  }
  ASSERT_LE(code, IWLEND);
  for (const int32_t ifvac : {0, 1}) {
    ControlFields control;
    control.IFVAC = ifvac;
    const auto [wantCompact, wantFull] = convertedOneByOne(lines, control);
    for (const bool blocks : {false, true}) {
      SCOPED_TRACE("IFVAC " + std::to_string(ifvac) + (blocks ? ", in blocks" : ", record by record"));
      TempDir dir;
      writeUnitFiles(dir, listOf(lines), control);
      std::map<std::string, std::string> env;
      if (blocks) env["FORTBUFFERED"] = "1";
      const Output out = convertIn(dir, env);
      ASSERT_EQ(out.run.status, 0) << out.run.err;
      const std::vector<Bytes> compact = records(out.compact);
      const std::vector<Bytes> full = records(out.full);
      ASSERT_EQ(compact.size(), lines.size());
      ASSERT_EQ(full.size(), lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(compact[i], wantCompact[i]) << "record " << i + 1;
        ASSERT_EQ(full[i], wantFull[i]) << "record " << i + 1;
      }
    }
  }
}

// The search hands the loop a record that already lies beyond the window:
// nothing is written, no C6, S3 keeps the last record's vacuum wavelength.
TEST(Conversion, FirstRecordBeyondTheWindowConvertsNothing) {
  std::vector<PackedFields> lines(3);
  lines[0].IWL = IWLBEG - 10;
  lines[1].IWL = IWLEND + 10;
  lines[2].IWL = IWLEND + 20;
  const Output out = convert(lines, {});
  ASSERT_EQ(out.run.status, 0) << out.run.err;
  EXPECT_EQ(out.run.out,
            " FIRST LINE IS        1  IWL  12425205   WL    498.9974\n"
            " LAST LINE IS         3  IWL  12433235   WL    501.0049\n"
            "         1         2         3\n"
            "         1         2         2\n"
            "         2 IS FIRST LINE\n"
            "           0\n"
            "        -1 IS LAST LINE\n"
            "    501.0049\n"
            "         0 LINES WRITTEN ON TAPE 12\n");
  EXPECT_EQ(out.compact, Bytes());
  EXPECT_EQ(out.full, Bytes());
  EXPECT_EQ(out.control, framed(controlRecord({})));
}

// Below 200 nm there is no air shift; from 6000.05 nm up the shift is
// computed at the line's own wavelength (VACAIR(wl) - wl, rounded to single)
// rather than taken from the table's last entry.
TEST(Conversion, AirShiftAtTheEndsOfTheTable) {
  struct ShiftCase {
    double wl;  // nm, vacuum
    double wlbeg, wlend;
  };
  const ShiftCase cases[] = {{199.9, 199.0, 201.0}, {6000.06, 5999.0, 6001.0}, {6500.0, 6400.0, 6600.0}};
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.wl) + " nm");
    ControlFields control;
    control.WLBEG = c.wlbeg;
    control.WLEND = c.wlend;
    PackedFields line;
    line.IWL = codeOf(c.wl);
    const Expected e = expect(line, control);
    if (c.wl < 200.0) {
      EXPECT_EQ(e.wlair, e.wlvac);
    } else {
      EXPECT_EQ(e.wlair, e.wlvac + static_cast<double>(shiftAt(e.wlvac)));
      EXPECT_NE(e.wlair, e.wlvac + static_cast<double>(shiftAt(6000.0)));  // not the last entry
    }
    const Output out = convert({line}, control);
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    EXPECT_EQ(records(out.compact), std::vector<Bytes>{e.compact});
    EXPECT_EQ(records(out.full), std::vector<Bytes>{e.full});
  }
}

namespace {

// A window of 16 records, most of which index outside the tables; records
// 2, 8 and 13 and 15 convert whatever LINOUT says, 9 to 12 (level indices
// out of range) only when no full record is wanted. The first and the last
// record read are skipped.
std::vector<PackedFields> linesWithBadCodes() {
  std::vector<PackedFields> lines(16);
  for (size_t i = 0; i < lines.size(); ++i) lines[i].IWL = IWLBEG + 10 * static_cast<int32_t>(i);
  lines[7].ISOCODE = 8950;
  lines[14].ISOCODE = -8954;
  lines[0].ISOCODE = 8955;
  lines[2].ISOCODE = -8949;
  lines[3].LOGCODE1 = 0;
  lines[4].LOGCODE1 = 40000;  // unsigned: not a negative number
  lines[5].LOGCODE2 = 0;
  lines[6].LOGCODE3 = -1;
  lines[8].LEVCODE1 = 0;  // ILEV1 0
  lines[8].LEVCODE2 = 0;
  lines[9].LEVCODE1 = 26930;  // ILEV1 269301
  lines[9].LEVCODE2 = 1;
  lines[10].LEVCODE1 = 0;  // ILEV1 1, ILEV2 0
  lines[10].LEVCODE2 = -11;
  lines[11].LEVCODE1 = 26929;  // ILEV1 269299, ILEV2 269301
  lines[11].LEVCODE2 = 29;
  lines[13].ISOCODE = 0;
  lines[15].LOGCODE1 = 32769;  // the last record read is skipped
  return lines;
}

std::vector<PackedFields> pick(const std::vector<PackedFields>& lines, const std::vector<int>& recordNumbers) {
  std::vector<PackedFields> picked;
  for (const int r : recordNumbers) picked.push_back(lines[static_cast<size_t>(r - 1)]);
  return picked;
}

// The report from the line after C5 on.
std::vector<std::string> afterTheSearch(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].find("IS FIRST LINE") != std::string::npos) {
      return std::vector<std::string>(all.begin() + static_cast<long>(i) + 1, all.end());
    }
  }
  return {};
}

}  // namespace

// Skipped records change nothing: the units and the report after the search
// are those of a run over the convertible records alone, one warning names
// each skipped record (ten at most, then a total), and the run ends with 0.
TEST(Conversion, RecordsOutsideTheTablesAreSkippedWithWarnings) {
  const std::vector<PackedFields> lines = linesWithBadCodes();
  struct SkipCase {
    int32_t linout;
    std::vector<int> converted;
    std::string err;
  };
  const std::string w = "tioconv: warning: record ";
  const std::string iso = " skipped: ISOCODE = ";
  const std::string isoRange = " outside 8950..8954 by absolute value\n";
  const std::string codes = " outside 1..32768\n";
  const std::string levels = " outside 1..269300\n";
  const std::string firstSeven = w + "1" + iso + "8955" + isoRange +       //
                                 w + "3" + iso + "-8949" + isoRange +      //
                                 w + "4 skipped: LOGCODE1 = 0" + codes +   //
                                 w + "5 skipped: LOGCODE1 = 40000" + codes +  //
                                 w + "6 skipped: LOGCODE2 = 0" + codes +   //
                                 w + "7 skipped: LOGCODE3 = -1" + codes;
  const SkipCase cases[] = {
      {0,
       {2, 8, 13, 15},
       firstSeven +                                   //
           w + "9 skipped: ILEV1 = 0" + levels +      //
           w + "10 skipped: ILEV1 = 269301" + levels +  //
           w + "11 skipped: ILEV2 = 0" + levels +     //
           w + "12 skipped: ILEV2 = 269301" + levels +  //
           "tioconv: warning: 12 records skipped in all\n"},
      {-1,
       {2, 8, 9, 10, 11, 12, 13, 15},
       firstSeven +                                  //
           w + "14" + iso + "0" + isoRange +         //
           w + "16 skipped: LOGCODE1 = 32769" + codes +  //
           "tioconv: warning: 8 records skipped in all\n"},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE("LINOUT " + std::to_string(c.linout));
    ControlFields control;
    control.LINOUT = c.linout;
    const Output out = convert(lines, control);
    const Output clean = convert(pick(lines, c.converted), control);
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    ASSERT_EQ(clean.run.status, 0) << clean.run.err;
    EXPECT_EQ(withoutAirWarning(out.run.err), c.err);
    EXPECT_EQ(out.compact, clean.compact);
    EXPECT_EQ(out.full, clean.full);
    EXPECT_EQ(out.control, clean.control);  // NLINES counts unit 12's records
    EXPECT_EQ(records(out.compact).size(), c.converted.size());

    // The report is the plain one: C1, C2 and the trace of a 16-record
    // list, then what the clean run reports (S3 its last line, not record 16).
    const std::vector<std::string> report = testkit::lines(out.run.out);
    ASSERT_GE(report.size(), 7u);
    EXPECT_EQ(report[0], " FIRST LINE IS        1  IWL  12425215   WL    498.9999");
    EXPECT_EQ(report[1], " LAST LINE IS        16  IWL  12425365   WL    499.0374");
    EXPECT_EQ(std::vector<std::string>(report.begin() + 2, report.begin() + 7),
              (std::vector<std::string>{"         1         8        16", "         1         4         8",
                                        "         1         2         4", "         1         2         2",
                                        "         1 IS FIRST LINE"}));
    EXPECT_EQ(afterTheSearch(out.run.out), afterTheSearch(clean.run.out));
  }

  // A line with no grid position: 0 nm. In a sorted list the loop meets
  // one only below the window, where a two-record list's search starts.
  PackedFields nowhere;
  nowhere.IWL = -2000000000;
  const Output out = convert({nowhere, PackedFields{}}, ControlFields{});
  EXPECT_EQ(out.run.status, 0) << out.run.err;
  EXPECT_EQ(out.run.err, w + "1 skipped: IWL = -2000000000 outside a grid position inside int32\n" +
                             "tioconv: warning: 1 records skipped in all\n");
  EXPECT_EQ(records(out.compact).size(), 1u);
}

// With IFVAC other than 1 the window, chosen on vacuum wavelengths, puts its
// first lines before the grid's first point in air, as it must. A window
// narrower than the air shift puts them all there: one warning names the
// first line's air and vacuum wavelengths, the grid point above it, and the
// window's end in air. With IFVAC 1, or a wider window, nothing is said.
TEST(Conversion, AirPlacementWarnsWhenTheWholeWindowLiesBeforeTheGrid) {
  struct Case {
    int ifvac;
    const char* window;
    bool warned;
  };
  const Case cases[] = {{0, "500:500.1", true}, {2, "500:500.1", true}, {1, "500:500.1", false}, {0, "500:501", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("IFVAC " + std::to_string(c.ifvac) + ", window " + c.window);
    TempDir dir;
    ASSERT_EQ(runProgram({TIOGEN_BINARY, "--lines", "4000", "--range", "490:520", "--window", c.window, "--ifvac",
                          std::to_string(c.ifvac), dir.path()},
                         "/")
                  .status,
              0);
    const RunResult run = runTioconv(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (!c.warned) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    int shownIfvac = -1;
    double air = 0, vacuum = 0, grid = 0, end = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str(),
                          "tioconv: warning: IFVAC %d places the window's first line at %lf nm (air; %lf nm in "
                          "vacuum), before the grid's first point at %lf nm, and its end at %lf nm (air) too",
                          &shownIfvac, &air, &vacuum, &grid, &end),
              5)
        << run.err;
    EXPECT_EQ(shownIfvac, c.ifvac);
    EXPECT_LT(air, grid);
    EXPECT_LT(end, grid);
    EXPECT_LT(grid - vacuum, 0.05);  // the first line lies at most a line spacing below the window
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(": the window is chosen on vacuum wavelengths, its lines placed in air\n"), std::string::npos);
  }
}
