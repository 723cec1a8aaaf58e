// tiopack: ExoMol files of titanium monoxide packed and read back by
// tioconv. The round trip checks every full record against values computed
// here from the ExoMol text alone; the limits of the format are met by
// leaving lines out, each counted by its reason; the codes are the nearest
// ones as the converter decodes them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "records/fullline.h"
#include "records/linelist.h"
#include "tables/tablog.h"
#include "testkit.h"
#include "tools/pack/exomolfixture.h"
#include "tools/pack/exomolformat.h"
#include "tools/pack/packcodes.h"
#include "tools/pack/packer.h"
#include "tools/pack/textsource.h"
#include "tools/tiogen.h"

using namespace testkit;

namespace {

// m_e c / (8 pi^2 e^2) from CODATA 2018 (Gaussian units), lambda in nm.
const double GF_CONSTANT = 9.1093837015e-28 * 2.99792458e10 /
                           (8.0 * M_PI * M_PI * 4.803204712570263e-10 * 4.803204712570263e-10) * 1.0e-14;
// Half a wavelength code's step, relative: codes differ by a factor 1.0000005.
constexpr double HALF_CODE_STEP = 2.5e-7 * (1.0 + 1.0e-6);
// Half a power code's step in dex, and the single-precision rounding of the exponent.
constexpr double HALF_POWER_STEP = 0.0005 + 2.0e-6;
constexpr double HALF_POWER_STEP_RELATIVE = 1.00115;  // 10^0.0005, widened

// The child runs in "/", so a relative path in the arguments would be looked up there: callers
// pass full paths. The output folder goes last, after the options.
RunResult tiopack(std::vector<std::string> arguments, const std::string& dir) {
  arguments.insert(arguments.begin(), TIOPACK_BINARY);
  arguments.push_back(dir);
  return runProgram(arguments, "/");
}

// Gives each file an --input of its own, the states file before the trans file of the same
// isotopologue.
std::vector<std::string> inputsOf(const std::vector<tiopack::FixtureFiles>& files) {
  std::vector<std::string> arguments;
  for (const tiopack::FixtureFiles& f : files) {
    for (const std::string& path : {f.states, f.trans}) {
      arguments.push_back("--input");
      arguments.push_back(path);
    }
  }
  return arguments;
}

// A text file's content, decompressed by the program bzcat when it is a .bz2.
std::string textOf(const std::string& path) {
  // The text comes from a separate program and not from the packer's own reader, so a fault in
  // that reader cannot hide by being on both sides of the comparison.
  if (tiopack::isBzip2Name(path)) return runProgram({"/bin/sh", "-c", "bzcat '" + path + "'"}, "/").out;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A level as this test reads it from the states text.
struct TextLevel {
  double energy;
  // Held in single precision because the record's J fields are read as 32-bit floats; whole and
  // half values are exact there, so the test can compare them with plain equality.
  float j;
  std::string label;  // state (3), v (3), e/f, |Omega|
};

// Keeps the levels in the order of the rows and drops the ID it reads. expectedLines looks a level
// up at ID - 1, so the states text must number its rows 1, 2, 3 and so on without a gap.
std::vector<TextLevel> statesOf(const std::string& text) {
  std::vector<TextLevel> levels;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    long long id;
    double energy, j, uncertainty, lambda, sigma, omega;
    int g, v;
    std::string parity, ef, state;
    fields >> id >> energy >> g >> j >> uncertainty >> parity >> ef >> state >> v >> lambda >> sigma >> omega;
    char label[32];
    // Builds the eight characters a record holds: state X3Delta, v 12, parity e and Omega -2 give
    // "X3D 12e2". A state name of fewer than three letters is not padded, so its label would come
    // out short and match no record.
    std::snprintf(label, sizeof label, "%.3s%3d%c%d", state.c_str(), v, ef[0], static_cast<int>(std::fabs(omega)));
    levels.push_back({energy, static_cast<float>(j), std::string(label).substr(0, 8)});
  }
  return levels;
}

// What a full record must hold for one line of the text.
struct Expected {
  double wavelength;  // vacuum, nm
  double logGf;
  // Number 1 is the lower level and number 2 the upper one, the same order as the energies in
  // LineKey and in the full record.
  float j1, j2;
  std::string label1, label2;
};
// A line is known by its isotope and its two levels' energies and labels.
using LineKey = std::tuple<int, double, double, std::string, std::string>;

// Works out from the text what the converter should produce for each transition. It is a multimap
// because two transitions may agree in the whole key, and each must still be matched by a record
// of its own. The count is added to, not set, so the caller starts it at zero.
std::multimap<LineKey, Expected> expectedLines(const std::vector<tiopack::FixtureFiles>& files, int64_t* count) {
  std::multimap<LineKey, Expected> expected;
  for (const tiopack::FixtureFiles& f : files) {
    const std::vector<TextLevel> levels = statesOf(textOf(f.states));
    std::istringstream in(textOf(f.trans));
    long long upper, lower;
    double a;
    std::string rest;
    // Reads three columns and lets getline swallow whatever follows them in the row. A last row
    // that ended right after its third number, without a newline, would make getline fail and
    // would not be counted.
    while (in >> upper >> lower >> a && std::getline(in, rest)) {
      const TextLevel& u = levels[static_cast<size_t>(upper - 1)];
      const TextLevel& l = levels[static_cast<size_t>(lower - 1)];
      // Energies are in cm-1, so 1e7 over their difference is the vacuum wavelength in nm: 20000
      // cm-1 apart gives 500 nm. The upper energy must be the greater one.
      const double lambda = 1.0e7 / (u.energy - l.energy);
      // g_u is 2J + 1: the nuclear spin in g_tot is not the pipeline's.
      const double logGf = std::log10(GF_CONSTANT * (2.0 * u.j + 1.0) * a * lambda * lambda);
      // The slot becomes the mass number the record carries: slot 1 is 46 and slot 5 is 50.
      expected.emplace(LineKey{45 + f.slot, l.energy, u.energy, l.label, u.label},
                       Expected{lambda, logGf, l.j, u.j, l.label, u.label});
      ++*count;
    }
  }
  return expected;
}

// Takes the eight bytes as they stand, blanks included, since a label in a record has no
// terminating zero.
std::string labelAt(const Bytes& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset), 8);
}

float f32In(const Bytes& b, size_t offset) { return f32At(b, offset); }

// The control record of a vacuum window over every fixture line, full records on.
void writeRunFiles(const TempDir& dir) {
  ControlFields control;
  control.WLBEG = 300.0;
  control.WLEND = 3000.0;
  // With vacuum wavelengths the records can be compared directly with 1e7 over the energy
  // difference, without a correction for air.
  control.IFVAC = 1;
  control.LINOUT = 0;
  writeFile(dir.file("fort.93"), framed(controlRecord(control)));
  // Units 12 and 14 start empty, so the records read back afterwards are those of this run alone.
  writeFile(dir.file("fort.12"), {});
  writeFile(dir.file("fort.14"), {});
}

// The parameter says whether the fixture's files are written as .bz2; the expected values come
// from the decompressed text either way.
class TiopackRoundTrip : public ::testing::TestWithParam<bool> {};

// Packs the fixture, converts it and pairs the full records with the lines of the text one to one:
// the counts must agree, each record must find a line, and each line found is struck out.
// Energies, J and labels must be exact, while the coded quantities may differ by half a code step.
TEST_P(TiopackRoundTrip, EveryFullRecordHoldsTheExomolValuesOfAllFiveIsotopologuesWithinTheCodesResolution) {
  const bool bzip2 = GetParam();
  if (bzip2 && !tiopack::canReadBzip2()) GTEST_SKIP() << "built without libbz2: tiopack reads no .bz2 file";
  TempDir dir;
  tiopack::FixtureOptions fixture;
  fixture.dir = dir.file("exomol");
  fixture.bzip2 = bzip2;
  const std::vector<tiopack::FixtureFiles> files = tiopack::writeExomolFixture(systemDoor(), fixture);
  int64_t lineCount = 0;
  std::multimap<LineKey, Expected> expected = expectedLines(files, &lineCount);

  // The list is packed into the test's own folder, so the control record and the empty units
  // written next lie beside it for the converter's run.
  const RunResult packed = tiopack(inputsOf(files), dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::string total = std::to_string(lineCount);
  EXPECT_NE(packed.out.find(total + " written + 0 left out = " + total + " read"), std::string::npos) << packed.out;

  writeRunFiles(dir);
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Bytes> full = records(readFile(dir.file("fort.14")));
  ASSERT_EQ(static_cast<int64_t>(full.size()), lineCount);

  double previous = 0.0;
  for (const Bytes& r : full) {
    const int mass = i32At(r, tio::FULL_OFFSET_MASSNO);
    const double e1 = f64At(r, tio::FULL_OFFSET_ENERGY1);
    const double e2 = f64At(r, tio::FULL_OFFSET_ENERGY2);
    // The key holds doubles compared bit for bit. That works as long as the energies pass from the
    // text through the packer and the converter unrounded; any loss of precision on the way shows
    // up here as a record of no line.
    const auto found =
        expected.find(LineKey{mass, e1, e2, labelAt(r, tio::FULL_OFFSET_LABEL1), labelAt(r, tio::FULL_OFFSET_LABEL2)});
    ASSERT_NE(found, expected.end()) << "a record of no line of the text: " << mass << " " << e1 << " " << e2 << " "
                                     << labelAt(r, tio::FULL_OFFSET_LABEL1) << "-" << labelAt(r, tio::FULL_OFFSET_LABEL2);
    const Expected& x = found->second;
    const double wlsyn = f64At(r, tio::FULL_OFFSET_WLSYN);
    // The step between codes is relative, so the tolerance grows with the wavelength: about
    // 0.000125 nm at 500 nm.
    EXPECT_LE(std::fabs(wlsyn - x.wavelength), x.wavelength * HALF_CODE_STEP) << x.wavelength;
    // Equality is allowed because neighbouring lines can fall on the same wavelength code.
    EXPECT_GE(wlsyn, previous) << "the list is sorted by wavelength";
    previous = wlsyn;
    EXPECT_LE(std::fabs(f32In(r, tio::FULL_OFFSET_LOGGF) - x.logGf), HALF_POWER_STEP) << x.logGf;
    EXPECT_EQ(f32In(r, tio::FULL_OFFSET_J1), x.j1);
    EXPECT_EQ(f32In(r, tio::FULL_OFFSET_J2), x.j2);
    // The lower level's energy as a power of ten; 0 cm-1 as the table's smallest.
    const double energyCode = f32In(r, tio::FULL_OFFSET_LOGCODE1_VALUE);
    // Zero has no logarithm and would be a divisor in the ratio below, so it is checked apart. Its
    // code is 1, which stands for 10^-16.383, about 4e-17. For other energies the ratio is taken
    // both ways, so an error up or down counts alike.
    if (e1 == 0.0) EXPECT_LT(energyCode, 1.0e-16);
    else EXPECT_LE(std::max(energyCode / e1, e1 / energyCode), HALF_POWER_STEP_RELATIVE) << e1;
    // The classical radiative width of the wavelength.
    const double logWidth = std::log10(2.2234173e13 / (x.wavelength * x.wavelength));
    // The expected width depends on the wavelength alone: at 500 nm it is about 8.9e7, a logarithm
    // of 7.949. It is coded in the same steps of 0.001 dex as log gf, hence the same tolerance.
    EXPECT_LE(std::fabs(f32In(r, tio::FULL_OFFSET_LOGWIDTH) - logWidth), HALF_POWER_STEP);
    // Erasing by iterator removes one entry and not all entries of that key, so a record written
    // twice fails its second search while true duplicates in the text each find their own.
    expected.erase(found);
  }
  EXPECT_TRUE(expected.empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndBzip2, TiopackRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Bzip2" : "Plain"; });

// A states file of `count` levels of J 0, level n at n cm-1, labelled "L n".
std::string numberedStates(int count) {
  std::string text;
  char row[64];
  for (int n = 1; n <= count; ++n) {
    // The columns are ID, energy, total degeneracy, J and then the two labels, which the caller
    // names with --columns name,n. As J and the letter are the same throughout, the number n is
    // what keeps the levels distinct.
    std::snprintf(row, sizeof row, "%d %d.0 1 0 L %d\n", n, n, n);
    text += row;
  }
  return text;
}

// Builds a list in which a known number of lines falls under each reason for leaving a line out,
// then checks the report's counts against the sum and against the size of the packed file.
TEST(Tiopack, LinesThatCannotBeCodedAreLeftOutAndCountedByTheirReasonAndTheCountsAddUp) {
  // 269305 levels, all used: the five of highest energy find no index.
  constexpr int LEVELS = 269305;
  TempDir dir;
  const std::string states = numberedStates(LEVELS);
  writeFile(dir.file("48Ti-16O__Edge.states"), Bytes(states.begin(), states.end()));
  std::string trans;
  // These are 134652 pairs of neighbours. At 1 cm-1 apart and A = 1 their log gf is about 0.18,
  // well inside the range, so only the size of the tables can stop one: pairs 269301-269302 and
  // 269303-269304 lie beyond it.
  for (int upper = 2; upper <= 269304; upper += 2) trans += std::to_string(upper) + " " + std::to_string(upper - 1) + " 1.0\n";
  // This line's levels are also far more than 3275 indices apart, yet it is expected under the
  // tables' limit alone: a line is counted once, by one reason.
  trans += "269305 1 1.0\n";        // a level beyond the tables' 269300
  trans += "5000 1 1.0\n";          // 4999 indices apart
  trans += "1 2 1.0\n";             // upper below lower
  trans += "999999 1 1.0\n";        // no such state
  trans += "4 3 1.0e-30\n";         // log gf about -15.8 - 30
  writeFile(dir.file("48Ti-16O__Edge.trans"), Bytes(trans.begin(), trans.end()));
  const RunResult r = tiopack({"--input", dir.file("48Ti-16O__Edge.states"), "--input", dir.file("48Ti-16O__Edge.trans"),
                               "--columns", "name,n"},
                              dir.file("out"));
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t written = 269300 / 2;  // pairs 1-2 .. 269299-269300
  // The pairs and the five lines added after them make 134657 read. Beyond the tables are the two
  // last pairs and the line from 269305, which is 3; the four other reasons have one line each, 7
  // in all, and 134650 + 7 = 134657.
  const std::string expectations[] = {
      "269305 levels (J and labels) in all, 269300 numbered (only those lines use)",
      "134657 lines read, " + std::to_string(written) + " written",
      "left out, a level ID the states file lacks: 1",
      "left out, upper energy not above the lower: 1",
      "left out, a level beyond the tables' 269300: 3",
      "left out, levels more than 3275 indices apart: 1",
      "left out, log gf outside -16.383..16.383: 1",
      std::to_string(written) + " written + 7 left out = 134657 read",
  };
  for (const std::string& line : expectations) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The list has no header or record marks: its size is the number of lines times the length of
  // one.
  EXPECT_EQ(readFile(dir.file("out/fort.11")).size(), static_cast<size_t>(written) * tio::PACKED_LINE_LENGTH);
}

TEST(Tiopack, LevelsOfOneIsotopologueWithTheSameLabelsKeepIndicesOfTheirOwn) {
  // Two J = 1 levels labelled alike in each isotopologue: one index for
  // both would give one of the lines the other's upper energy.
  TempDir dir;
  std::vector<std::string> arguments{"--columns", "State,v"};
  // Mass number, then the energies of the two levels labelled alike. The four energies all differ,
  // so a level that took the place of another shows in the comparison at the end.
  const std::tuple<std::string, double, double> isotopologues[] = {{"48", 15000.0, 15010.0}, {"46", 15001.0, 15012.0}};
  std::multiset<std::tuple<int, double, double>> expected;
  for (const auto& [mass, first, second] : isotopologues) {
    char states[128];
    std::snprintf(states, sizeof states, "1 0.0 1 0 X 0\n2 %.1f 3 1 A 0\n3 %.1f 3 1 A 0\n", first, second);
    const std::string stem = dir.file(mass + "Ti-16O__Alike");
    writeFile(stem + ".states", Bytes(states, states + std::strlen(states)));
    const std::string trans = "2 1 1.0e6\n3 1 1.0e6\n";
    writeFile(stem + ".trans", Bytes(trans.begin(), trans.end()));
    arguments.insert(arguments.end(), {"--input", stem + ".states", "--input", stem + ".trans"});
    expected.insert({std::stoi(mass), 0.0, first});
    expected.insert({std::stoi(mass), 0.0, second});
  }
  const RunResult packed = tiopack(arguments, dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  // In each of the two isotopologues the third level repeats the J and labels of the second, which
  // makes 2.
  EXPECT_NE(packed.out.find("2 levels with the J and labels of one before them"), std::string::npos) << packed.out;
  writeRunFiles(dir);
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::multiset<std::tuple<int, double, double>> found;
  for (const Bytes& r : records(readFile(dir.file("fort.14")))) {
    found.insert({i32At(r, tio::FULL_OFFSET_MASSNO), f64At(r, tio::FULL_OFFSET_ENERGY1), f64At(r, tio::FULL_OFFSET_ENERGY2)});
  }
  // Were the two levels merged, one energy would appear twice and the other not at all; a multiset
  // keeps such repeats, where a set would hide them.
  EXPECT_EQ(found, expected);
}

// Packs the same input once with a buffer that holds every line and once with one of 997 records,
// which forces several sorted runs and a merge. The bytes must not depend on the buffer, so lines
// that tie in the sort need a fixed order too.
TEST(Tiopack, SortedRunsMergeIntoTheSameBytesAsOneRun) {
  TempDir dir;
  tiopack::FixtureOptions fixture;
  fixture.dir = dir.file("exomol");
  fixture.slots = {3, 1};
  const std::vector<tiopack::FixtureFiles> files = tiopack::writeExomolFixture(systemDoor(), fixture);
  std::vector<Bytes> lists;
  for (size_t buffer : {size_t{1} << 20, size_t{997}}) {
    tiopack::PackOptions o;
    // Here the trans file is named before its states file, so the packer may not rely on the order
    // of its inputs.
    for (const tiopack::FixtureFiles& f : files) o.inputs.insert(o.inputs.end(), {f.trans, f.states});
    o.dir = dir.file("out" + std::to_string(buffer));
    o.bufferRecords = buffer;
    const tiopack::PackReport report = tiopack::packExomol(systemDoor(), o);
    // Guards the test itself: the fixture must have more than 997 lines and fit the large buffer,
    // or no merge would be compared with a single run.
    EXPECT_EQ(report.sortedRuns > 1, buffer == 997);
    lists.push_back(readFile(o.dir + "/fort.11"));
  }
  ASSERT_EQ(lists[0].size(), static_cast<size_t>(files[0].lineCount + files[1].lineCount) * tio::PACKED_LINE_LENGTH);
  EXPECT_EQ(lists[0], lists[1]);
  // The files of the sorted runs are working files and must be gone once the merge has ended.
  EXPECT_FALSE(fileExists(dir.file("out997/.tiopack-run-1")));
}

TEST(Tiopack, TheTotalDegeneracyCountsTheNuclearSpinInGf) {
  // 47Ti has I = 5/2: g_tot is 6 (2J + 1), log gf 0.778 higher with it.
  TempDir dir;
  tiopack::FixtureOptions fixture;
  fixture.dir = dir.file("exomol");
  fixture.slots = {2};
  const tiopack::FixtureFiles f = tiopack::writeExomolFixture(systemDoor(), fixture).front();
  std::vector<Bytes> lists;
  // The rotational list is made first, so lists[0] has g = 2J + 1 and lists[1] the degeneracy with
  // the nuclear spin, which is 2I + 1 = 6 times as large.
  for (bool total : {false, true}) {
    tiopack::PackOptions o;
    o.inputs = {f.states, f.trans};
    o.dir = dir.file(total ? "total" : "rotational");
    o.totalDegeneracy = total;
    tiopack::packExomol(systemDoor(), o);
    lists.push_back(readFile(o.dir + "/fort.11"));
  }
  ASSERT_EQ(lists[0].size(), lists[1].size());
  ASSERT_GT(lists[0].size(), 0u);
  for (size_t at = 0; at < lists[0].size(); at += tio::PACKED_LINE_LENGTH) {
    const tio::PackedLine rotational = tio::decodePackedLine(lists[0].data() + at);
    const tio::PackedLine total = tio::decodePackedLine(lists[1].data() + at);
    // The degeneracy does not move a line, so equal wavelength codes at the same place show that
    // the two lists are still in step before their strengths are compared.
    ASSERT_EQ(rotational.IWL, total.IWL);
    // The shift is 778.15 codes, but each list is rounded to whole codes by itself, so the
    // difference comes out as 778 or 779 depending on where the line's own value lies between two
    // codes.
    const int step = total.LOGCODE2 - rotational.LOGCODE2;  // log10(6) = 0.77815 in codes of 0.001
    ASSERT_TRUE(step == 778 || step == 779) << step;
  }
}

// Nearness is judged by decoding: the chosen code must lie no further from the wavelength than the
// codes on either side of it, using the converter's own WLVAC.
TEST(TiopackCodes, EachCodeIsTheNearestAsTheConverterDecodesIt) {
  for (double lambda : {200.0, 499.99992440, 705.123456789, 1441.336638, 25000.0}) {
    const int32_t code = *tiopack::nearestWavelengthCode(lambda);
    const double error = std::fabs(tio::WLVAC(code) - lambda);
    EXPECT_LE(error, std::fabs(tio::WLVAC(code - 1) - lambda)) << lambda;
    EXPECT_LE(error, std::fabs(tio::WLVAC(code + 1) - lambda)) << lambda;
  }
  EXPECT_FALSE(tiopack::nearestWavelengthCode(0.0));
  EXPECT_FALSE(tiopack::nearestWavelengthCode(-1.0));
  // A code is 16384 plus the exponent in steps of 0.001, and it must lie in 1..last. So -1.384
  // gives 15000, while -16.3836 rounds to 0 and 16.3836 to 32768, both outside when last is 32767;
  // with last 32768 the exponent 16.384 just fits.
  struct ExponentCase {
    double exponent;
    int last;
    std::optional<int> code;
  } cases[] = {
      {0.0, 32767, 16384},   {-1.3840001, 32767, 15000}, {-16.383, 32767, 1}, {-16.3836, 32767, std::nullopt},
      {16.383, 32767, 32767}, {16.3836, 32767, std::nullopt}, {16.384, 32768, 32768},
  };
  for (const ExponentCase& c : cases) EXPECT_EQ(tiopack::nearestCodeOfExponent(c.exponent, c.last), c.code) << c.exponent;
  // Unlike an exponent out of range, an energy too small for the codes is not refused: zero and
  // 1e-20 both take the smallest code. Only a negative energy has none.
  EXPECT_EQ(tiopack::nearestEnergyCode(0.0), 1);
  EXPECT_EQ(tiopack::nearestEnergyCode(1.0e-20), 1);
  EXPECT_FALSE(tiopack::nearestEnergyCode(-1.0));
  const int code = *tiopack::nearestEnergyCode(4130.4766);
  // Code 20000 is 3616 steps above 16384, and 10^3.616 is about 4130.48.
  EXPECT_EQ(code, 20000);
  EXPECT_NEAR(tiopack::GF_PER_GU_A_NM2, GF_CONSTANT, 1.0e-21);
}

TEST(TiopackFormat, TheDefinitionNamesTheColumnsAndTheFileNameTheIsotopologue) {
  const std::string def =
      "1      # Uncertainty availability (1=yes, 0=no)\n0   # Lifetime availability (1=yes, 0=no)\n"
      "1    # Lande g-factor availability (1=yes, 0=no)\nState   # Quantum label\n%10s # Format quantum label\n"
      "v  # Quantum label\n";
  const std::optional<tiopack::StateColumns> columns = tiopack::stateColumnsOfDefinition(def);
  ASSERT_TRUE(columns);
  // Uncertainty and Lande factor are marked 1 and lifetime 0, so two optional numbers stand
  // between J and the labels. The format line between the labels must not be taken for a label.
  EXPECT_EQ(columns->optionalNumbers, 2);
  EXPECT_EQ(columns->quantaNames, (std::vector<std::string>{"State", "v"}));
  EXPECT_FALSE(tiopack::stateColumnsOfDefinition("12 34\n"));
  // Columns after the named labels (auxiliary ones) are not a level's key.
  const tiopack::StateColumns named = tiopack::stateColumnsOfNames("State,v", 1);
  const std::optional<tiopack::StateRow> row = tiopack::parseStateRow("  7  1234.5  14  3.5  0.01  X3Delta  12  Ma  1234.6", named);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, 7);
  // J is kept doubled so that half values are whole numbers: 3.5 becomes 7.
  EXPECT_EQ(row->twiceJ, 7);
  // The key is the stretch of text from the first named label to the last, with the blanks between
  // them as they stand in the row; the two columns after it are left off.
  EXPECT_EQ(row->quanta, "X3Delta  12");
  // The first row lacks the second label. The next one has J 3.25, whose double is not a whole
  // number.
  EXPECT_FALSE(tiopack::parseStateRow("7 1234.5 14 3.5 0.01 X3Delta", named));
  EXPECT_FALSE(tiopack::parseStateRow("7 1234.5 14 3.25 0.01 X3Delta 12", named));
  // The isotopologue is read from the file's name alone: the folder before it, a .bz2 ending and a
  // range of wavenumbers do not matter, but the titanium mass and oxygen 16 do.
  EXPECT_EQ(tiopack::isotopeSlotOfFileName("/data/46Ti-16O__Toto.states.bz2"), 1);
  EXPECT_EQ(tiopack::isotopeSlotOfFileName("50Ti-16O__Toto__00000-01000.trans"), 5);
  EXPECT_FALSE(tiopack::isotopeSlotOfFileName("45Ti-16O__Toto.states"));
  EXPECT_FALSE(tiopack::isotopeSlotOfFileName("48Ti-17O__X.states"));
  EXPECT_EQ(tiopack::dataSetStem("/d/48Ti-16O__Toto__00000-01000.trans.bz2"), "48Ti-16O__Toto");
}

// Wrong combinations of arguments are expected to end with status 2, and trouble met in the files
// themselves with status 1. The message must name the cause, and no list may appear in the output
// folder.
TEST(Tiopack, RefusalsAndFailuresSayWhyAndChangeNothing) {
  TempDir dir;
  tiopack::FixtureOptions fixture;
  fixture.dir = dir.file("exomol");
  fixture.slots = {3};
  const tiopack::FixtureFiles f = tiopack::writeExomolFixture(systemDoor(), fixture).front();
  const std::string broken = dir.file("48Ti-16O__Broken.trans");
  writeFile(broken, Bytes{'1', ' ', 'x', '\n'});
  tiogen::makeDirectories(systemDoor(), dir.file("filled"));
  writeFile(dir.file("filled/fort.11"), Bytes(16, 1));
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int status;
    std::string message;
  } cases[] = {
      {{"--input", f.trans}, "out", 2, "no states file of its isotopologue given"},
      {{"--input", dir.file("exomol/TiO.states")}, "out", 2, "not named as a titanium monoxide isotopologue's file"},
      {{"--input", f.states, "--input", f.trans, "--optional-numbers", "1"}, "out", 2, "--optional-numbers goes with --columns"},
      {{"--input", f.states, "--input", broken}, "out", 1, "48Ti-16O__Broken.trans:1: not a trans row"},
      {{"--input", f.states, "--input", f.trans}, "filled", 1, "fort.11 is not empty; --force writes over it"},
      {{"--input", f.states + ".gone", "--input", f.trans}, "out", 1, "cannot open"},
  };
  for (const Case& c : cases) {
    const RunResult r = tiopack(c.arguments, dir.file(c.out));
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share the folder "out", so a list left by one of them would be noticed here at
    // once.
    EXPECT_FALSE(fileExists(dir.file("out/fort.11"))) << c.message;
  }
  EXPECT_EQ(readFile(dir.file("filled/fort.11")), Bytes(16, 1));
}

TEST(Tiopack, ABuildWithoutLibbz2RefusesABzip2InputBeforeMakingAnything) {
  if (tiopack::canReadBzip2()) GTEST_SKIP() << "this build reads .bz2 files: the round trip packs them";
  TempDir dir;
  tiopack::FixtureOptions fixture;
  fixture.dir = dir.path();
  fixture.slots = {3};
  const tiopack::FixtureFiles f = tiopack::writeExomolFixture(systemDoor(), fixture).front();
  // Four bytes of a bzip2 header are enough, because the refusal must come before any of the
  // content is decompressed.
  writeFile(f.trans + ".bz2", Bytes{'B', 'Z', 'h', '9'});
  const RunResult r = tiopack({"--input", f.states, "--input", f.trans + ".bz2"}, dir.file("out"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("built without libbz2"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.file("out")));
}

}  // namespace

namespace {

// The wavelength is checked against the energies in the same record, so the list must be
// consistent in itself; --ifvac 1 keeps the air correction out of it.
TEST(TiogenPhysical, EveryLineLiesAtTheWavelengthOfItsLevels) {
  TempDir dir;
  const RunResult made = runProgram({TIOGEN_BINARY, "--physical", "--lines", "20000", "--window", "500:560", "--ifvac",
                                     "1", "--linout", "0", dir.path()},
                                    "/");
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Bytes> full = records(readFile(dir.file("fort.14")));
  // Without a lower bound on the count, an empty unit 14 would let the loop pass with nothing
  // checked.
  ASSERT_GT(full.size(), 100u);
  for (const Bytes& r : full) {
    const double lambda = 1.0e7 / (f64At(r, tio::FULL_OFFSET_ENERGY2) - f64At(r, tio::FULL_OFFSET_ENERGY1));
    ASSERT_LE(std::fabs(f64At(r, tio::FULL_OFFSET_WLSYN) - lambda), lambda * HALF_CODE_STEP);
  }
  // Giving --seed along with --physical is expected to be refused with status 2.
  EXPECT_EQ(runProgram({TIOGEN_BINARY, "--physical", "--seed", "2", dir.file("other")}, "/").status, 2);
}

}  // namespace
