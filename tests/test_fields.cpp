// Every field tiodump names is explained once, in the files' table of
// docs/files-and-report.md and in tiodump(1)'s FIELDS; compact records show
// their wavelength when the control record is beside them.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

RunResult tiodump(const std::string& cwd, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIODUMP_BINARY);
  return runProgram(arguments, cwd);
}

std::string textOf(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The part of `text` from the line starting with `from` to the next line starting with `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find("\n" + from);
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n" + to, start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells(1);
  for (char c : line) {
    if (c == separator) cells.emplace_back();
    else cells.back() += c;
  }
  return cells;
}

// The names of a CSV header, arrays (NAME[1], ...) and the per-isotope
// columns of the level tables (E46 ... E50) by their first.
std::set<std::string> fieldNames(const std::string& csv) {
  std::set<std::string> names;
  for (std::string name : split(csv.substr(0, csv.find('\n')), ',')) {
    name = name.substr(0, name.find('['));
    std::smatch isotope;
    if (std::regex_match(name, isotope, std::regex("(E|LABEL)(4[6-9]|50)"))) name = isotope[1].str() + "46";
    if (name != "REC") names.insert(name);
  }
  return names;
}

std::map<std::string, std::string> csvRow(const std::string& csv, size_t row) {
  const std::vector<std::string> all = split(csv, '\n');
  const std::vector<std::string> names = split(all.at(0), ',');
  const std::vector<std::string> cells = split(all.at(row), ',');
  std::map<std::string, std::string> fields;
  for (size_t i = 0; i < names.size() && i < cells.size(); ++i) fields[names[i]] = cells[i];
  return fields;
}

}  // namespace

TEST(Fields, EveryColumnTiodumpPrintsIsExplainedInTheDocsAndTheManPage) {
  TempDir dir;
  writeUnitFiles(dir, packedList(5, 12429219, 500), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  const std::string docs =
      section(textOf(std::string(SOURCE_DIR) + "/docs/files-and-report.md"), "## Every field", "## ");
  const std::string man = section(textOf(std::string(SOURCE_DIR) + "/man/tiodump.1"), ".SH FIELDS", ".SH ");
  ASSERT_FALSE(docs.empty());
  ASSERT_FALSE(man.empty());
  for (const char* unit : {"fort.11", "fort.12", "fort.14", "fort.48", "fort.93"}) {
    const RunResult dump = tiodump(dir.path(), {"--csv", "--records", "1", unit});
    ASSERT_EQ(dump.status, 0) << unit << dump.err;
    const std::set<std::string> names = fieldNames(dump.out);
    EXPECT_GE(names.size(), 4u) << unit;
    for (const std::string& name : names) {
      EXPECT_NE(docs.find("`" + name + "`"), std::string::npos) << unit << " " << name << " not in the docs' table";
      EXPECT_NE(man.find("\\fB" + name + "\\fR"), std::string::npos) << unit << " " << name << " not in FIELDS";
    }
  }
  // The meanings asked about most, each with its unit.
  for (const char* explained :
       {"| `ENERGY1` | 8 | float64 | the lower level's energy", "| `J2` | 164 | float32 | J of the upper level",
        "| `STRENGTH` | 4 | float32 |", "cm²", "| `WIDTH1` | 16 | float32 | radiative damping over 4π `FREQ`",
        "`TABLOG(LOGCODE3)`: the radiative damping constant, s⁻¹"}) {
    EXPECT_NE(docs.find(explained), std::string::npos) << explained;
  }
}

// With fort.93 beside unit 12 (or --control), each compact record shows the
// wavelength of its grid point, exp((IGRID + IGRIDBEG - 1) RATIOLG); alone,
// no such column.
TEST(Fields, CompactRecordsShowTheirWavelengthFromTheControlRecordBeside) {
  TempDir dir;
  writeUnitFiles(dir, packedList(5, 12429219, 500), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  const RunResult text = tiodump(dir.path(), {"--records", "1:5", "fort.12"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(" WL "), std::string::npos) << text.out;

  const std::map<std::string, std::string> control = csvRow(tiodump(dir.path(), {"--csv", "fort.93"}).out, 1);
  const double ratiolg = std::stod(control.at("RATIOLG"));
  const double igridbeg = std::stod(control.at("IGRIDBEG"));
  const std::string csv = tiodump(dir.path(), {"--csv", "--records", "1:5", "fort.12"}).out;
  for (size_t row = 1; row <= 5; ++row) {
    const std::map<std::string, std::string> record = csvRow(csv, row);
    const double expected = std::exp((std::stod(record.at("IGRID")) + igridbeg - 1.0) * ratiolg);
    EXPECT_NEAR(std::stod(record.at("WL")), expected, expected * 1e-13) << "record " << row;
  }

  TempDir alone;
  writeFile(alone.file("fort.12"), readFile(dir.file("fort.12")));
  const RunResult without = tiodump(alone.path(), {"--csv", "fort.12"});
  ASSERT_EQ(without.status, 0);
  EXPECT_EQ(fieldNames(without.out).count("WL"), 0u);
  writeFile(alone.file("elsewhere.93"), readFile(dir.file("fort.93")));
  EXPECT_EQ(tiodump(alone.path(), {"--csv", "--control", "elsewhere.93", "fort.12"}).out,
            tiodump(dir.path(), {"--csv", "fort.12"}).out);
}
