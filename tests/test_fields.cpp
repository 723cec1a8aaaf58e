// Every field tiodump names is explained once, in the files' table of
// docs/files-and-report.md and in tiodump(1)'s FIELDS; the stored fields of
// those tables and of the Python reader's layouts are the layouts' field
// tables; compact records show their wavelength when the control record is
// beside them.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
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

// The layouts' field tables, each with the heading of its table in the docs
// and the name of its dtype in python/tioconv/layouts.py ("" for none).
struct Layout {
  const char* heading;
  const char* dtype;
  std::span<const tio::RecordField> fields;
};
const Layout LAYOUTS[] = {
    {"### Unit 93:", "CONTROL", tio::CONTROL_RECORD_FIELDS},
    {"### Unit 11:", "PACKED_LINE", tio::PACKED_LINE_FIELDS},
    {"### Unit 48:", "", tio::LEVEL_TABLES_FIELDS},
    {"### Unit 12:", "COMPACT_LINE", tio::COMPACT_LINE_FIELDS},
    {"### Unit 14:", "FULL_LINE", tio::FULL_LINE_FIELDS},
};

std::string docsText() { return textOf(std::string(SOURCE_DIR) + "/docs/files-and-report.md"); }

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One stored field as a docs row or a layout table gives it: "NAME OFFSET
// TYPE COUNT", the type as the docs write it ("float64", "8 bytes").
std::string fieldLine(const tio::RecordField& field) {
  const std::string type = field.type == tio::FieldType::Bytes ? std::to_string(field.width) + " bytes"
                                                               : tio::fieldTypeName(field.type);
  return std::string(field.name) + " " + std::to_string(field.offset) + " " + type + " " +
         std::to_string(field.count);
}

struct DocsField {
  std::string line;     // as fieldLine
  std::string meaning;  // the row's "Meaning, unit"
};

// The stored fields of a docs table: rows "| `A`, `B` | 96, 104 | float64 |
// meaning |" give one field per name, a type "float32 × 3 × 5" an array of
// 15; rows marked (tiodump) are computed, not stored, and left out.
std::vector<DocsField> docsFields(const std::string& table) {
  std::vector<DocsField> fields;
  for (const std::string& row : lines(table)) {
    if (row.rfind("| `", 0) != 0 || row.find("*(tiodump)*") != std::string::npos) continue;
    const std::vector<std::string> cells = split(row.substr(1), '|');
    if (cells.size() < 4) continue;
    std::vector<std::string> names;
    const std::regex name("`([A-Z0-9_]+)`");
    for (std::sregex_iterator m(cells[0].begin(), cells[0].end(), name), end; m != end; ++m) names.push_back((*m)[1]);
    std::vector<std::string> offsets;
    std::string rest = trimmed(cells[1]) + ", ";
    for (size_t at; (at = rest.find(", ")) != std::string::npos; rest = rest.substr(at + 2)) {
      std::string offset = rest.substr(0, at);
      std::erase(offset, ',');
      offsets.push_back(offset);
    }
    const std::string type = trimmed(cells[2]);
    const std::string times = " × ";
    const size_t dimensions = type.find(times);
    size_t count = 1;
    for (size_t at = dimensions; at != std::string::npos; at = type.find(times, at + times.size())) {
      count *= std::stoul(type.substr(at + times.size()));
    }
    EXPECT_EQ(names.size(), offsets.size()) << row;
    for (size_t i = 0; i < names.size() && i < offsets.size(); ++i) {
      fields.push_back({names[i] + " " + offsets[i] + " " + type.substr(0, dimensions) + " " + std::to_string(count),
                        cells[3]});
    }
  }
  return fields;
}

}  // namespace

// The docs' table of each unit lists its stored fields in the order of the
// record, each at its offset with its type and count as the layout's table
// has them, and its meaning names the field's unit.
TEST(Fields, TheDocsTablesGiveEveryStoredFieldAsTheLayoutsDo) {
  const std::string docs = section(docsText(), "## Every field", "## ");
  ASSERT_FALSE(docs.empty());
  for (const Layout& layout : LAYOUTS) {
    const std::string table = section(docs, layout.heading, "### ");
    ASSERT_FALSE(table.empty()) << layout.heading;
    const std::vector<DocsField> documented = docsFields(table);
    ASSERT_EQ(documented.size(), layout.fields.size()) << layout.heading << table;
    for (size_t i = 0; i < documented.size(); ++i) {
      const tio::RecordField& field = layout.fields[i];
      EXPECT_EQ(documented[i].line, fieldLine(field)) << layout.heading;
      EXPECT_NE(documented[i].meaning.find(field.unit), std::string::npos)
          << layout.heading << " " << field.name << ": its meaning does not give the unit " << field.unit;
    }
  }
}

// The Python reader's numpy dtypes hold the stored fields of the layouts'
// tables, by name, offset, type and count; the compact record's dtype with
// its wavelength adds that one computed field at the end.
TEST(Fields, ThePythonLayoutsAreTheLayoutsTables) {
  const std::string script =
      "import sys\n"
      "try:\n"
      "    import numpy\n"
      "except ImportError as e:\n"
      "    sys.exit('no numpy: %s' % e)\n"
      "from tioconv import layouts\n"
      "for dtype in sys.argv[1:]:\n"
      "    layout = getattr(layouts, dtype)\n"
      "    for name in layout.names:\n"
      "        field, offset = layout.fields[name][:2]\n"
      "        count = 1\n"
      "        for n in field.shape: count *= n\n"
      "        print(dtype, name, offset, field.base.str, count)\n";
  const auto numpyType = [](const tio::RecordField& field) -> std::string {
    switch (field.type) {
      case tio::FieldType::I16: return "<i2";
      case tio::FieldType::U16: return "<u2";
      case tio::FieldType::I32: return "<i4";
      case tio::FieldType::F32: return "<f4";
      case tio::FieldType::F64: return "<f8";
      case tio::FieldType::Bytes: break;
    }
    return "|S" + std::to_string(field.width);
  };
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  std::string expected;
  const auto expect = [&](const char* dtype, const tio::RecordField& field) {
    expected += std::string(dtype) + " " + field.name + " " + std::to_string(field.offset) + " " + numpyType(field) +
                " " + std::to_string(field.count) + "\n";
  };
  for (const Layout& layout : LAYOUTS) {
    if (*layout.dtype == '\0') continue;
    argv.emplace_back(layout.dtype);
    for (const tio::RecordField& field : layout.fields) expect(layout.dtype, field);
  }
  argv.emplace_back("COMPACT_LINE_WL");
  for (const tio::RecordField& field : tio::COMPACT_LINE_FIELDS) expect("COMPACT_LINE_WL", field);
  expect("COMPACT_LINE_WL", tio::float64Field("WL", tio::COMPACT_LINE_LENGTH));

  TempDir dir;
  const RunResult python = runProgram(argv, dir.path(), {{"PYTHONPATH", std::string(SOURCE_DIR) + "/python"},
                                                         {"PYTHONDONTWRITEBYTECODE", "1"}});
  if (python.status != 0 && python.err.rfind("no numpy", 0) == 0) GTEST_SKIP() << python.err;
  ASSERT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, expected);
}

TEST(Fields, EveryColumnTiodumpPrintsIsExplainedInTheDocsAndTheManPage) {
  TempDir dir;
  writeUnitFiles(dir, packedList(5, 12429219, 500), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  const std::string docs = section(docsText(), "## Every field", "## ");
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
