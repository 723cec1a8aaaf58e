// tiogen --control-only: the control record of one's own window, written
// from a template whose other fields it keeps, refused where tioconv would
// refuse it, and converted by tioconv as tiogen's own data set is.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "tables/portablemath.h"
#include "testkit.h"

using namespace testkit;

namespace {

RunResult tiogen(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIOGEN_BINARY);
  return runProgram(arguments, "/");
}

RunResult controlOnly(const std::string& templatePath, const std::string& dir, std::vector<std::string> options) {
  options.insert(options.begin(), {"--control-only", "--template", templatePath});
  options.push_back(dir);
  return tiogen(options);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

// The record for tiogen's own window and grid is byte for byte the one tiogen
// writes with its data set, from a template of another window; converted in a
// folder of its own on the shared list, it gives that data set's outputs.
TEST(WindowControl, WritesTheRecordTioconvConvertsAsTiogensOwn) {
  TempDir dir;
  const std::string own = dir.file("own");
  ASSERT_EQ(tiogen({"--lines", "20000", "--window", "610:612.5", "--ifvac", "1", "--linout", "0", own}).status, 0);
  const std::string shared = dir.file("shared");
  ASSERT_EQ(tiogen({"--lines", "20000", "--window", "500:505", "--ifvac", "0", "--linout", "-1", shared}).status, 0);

  const std::string window = dir.file("windows/610/in");  // parents made as needed
  const RunResult made = controlOnly(shared + "/fort.93", window,
                                     {"--window", "610:612.5", "--ifvac", "1", "--linout", "0", "--resolution", "500000"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "tiogen: control record for 610 to 612.5 nm into " + window + "/fort.93 (tiodump " + window +
                          "/fort.93 shows it)\n");
  EXPECT_EQ(readFile(window + "/fort.93"), readFile(own + "/fort.93"));
  EXPECT_EQ(readFile(window + "/fort.12"), Bytes{});
  EXPECT_EQ(readFile(window + "/fort.14"), Bytes{});

  const RunResult expected = runTioconv(own);
  const RunResult converted =
      runTioconv(window, {{"FORT11", shared + "/fort.11"}, {"FORT48", shared + "/fort.48"}});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out, expected.out);
  EXPECT_GT(readFile(window + "/fort.12").size(), 40u * 50) << "a window of about 125 lines";
  for (const char* unit : {"/fort.12", "/fort.14", "/fort.93"}) {
    EXPECT_EQ(readFile(window + unit), readFile(own + unit)) << unit;
  }
}

// Every field not given is the template's, bit for bit; NLINES is 0 and
// LENGTH the grid points of the new window; --ratiolg sets RATIO and RESOLU
// from it; tiodump shows the result.
TEST(WindowControl, KeepsTheTemplatesOtherFields) {
  TempDir dir;
  ControlFields fields;
  fields.NLINES = 4321;
  fields.IFVAC = 1;
  fields.TURBV = 3.5f;
  fields.N19 = 7;
  fields.CUTOFF = 0.02f;
  fields.LINOUT = 5;
  const Bytes templateRecord = controlRecord(fields);
  Bytes templateFile = framed(templateRecord);
  const Bytes second = framed(Bytes(3000, 9));  // a second record, which tioconv never reads
  templateFile.insert(templateFile.end(), second.begin(), second.end());
  writeFile(dir.file("template.93"), templateFile);

  const double ratiolg = 2.0e-6;
  ASSERT_EQ(controlOnly(dir.file("template.93"), dir.file("w"), {"--window", "700:701", "--ratiolg", "2e-6"}).status, 0);
  const std::vector<Bytes> written = records(readFile(dir.file("w/fort.93")));
  ASSERT_EQ(written.size(), 1u);
  const Bytes& r = written[0];
  EXPECT_EQ(i32At(r, tio::OFFSET_NLINES), 0);
  EXPECT_EQ(i32At(r, tio::OFFSET_LENGTH), static_cast<int32_t>(tio::portableLog(701.0 / 700.0) / ratiolg + 1.0));
  EXPECT_EQ(f64At(r, tio::OFFSET_WLBEG), 700.0);
  EXPECT_EQ(f64At(r, tio::OFFSET_WLEND), 701.0);
  EXPECT_EQ(f64At(r, tio::OFFSET_RATIOLG), ratiolg);
  EXPECT_EQ(f64At(r, tio::OFFSET_RATIO), tio::portableExp(ratiolg));
  EXPECT_EQ(f64At(r, tio::OFFSET_RESOLU), 1.0 / (tio::portableExp(ratiolg) - 1.0));
  // Everything else as the template holds it.
  Bytes expected = templateRecord;
  for (const size_t offset : {tio::OFFSET_NLINES, tio::OFFSET_LENGTH}) {
    for (size_t k = 0; k < 4; ++k) expected[offset + k] = r[offset + k];
  }
  for (size_t offset = tio::OFFSET_WLBEG; offset < tio::OFFSET_CUTOFF; ++offset) expected[offset] = r[offset];
  EXPECT_EQ(r, expected);

  const RunResult shown = runProgram({TIODUMP_BINARY, dir.file("w/fort.93")}, "/");
  EXPECT_NE(shown.out.find("  IFVAC         1  (vacuum wavelengths)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  WLBEG         700\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  LINOUT        5"), std::string::npos) << shown.out;
}

// Refusals: status 2 for what tioconv would refuse or the options do not
// allow, 1 for a template that is not a control record or a record that
// would be written over; nothing is written either way.
TEST(WindowControl, RefusesWhatTioconvWouldRefuseAndWritesNothing) {
  TempDir dir;
  writeFile(dir.file("template.93"), framed(controlRecord(ControlFields{})));
  writeFile(dir.file("short.93"), framed(Bytes(100, 0)));
  writeFile(dir.file("empty.93"), {});
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string message;
    std::string templateName = "template.93";
  };
  const std::vector<Case> cases = {
      {{"--window", "610:600"}, 2, "tiogen: --window must be WLBEG:WLEND with WLBEG below WLEND"},
      {{"--window", "0:600"}, 2, "tiogen: tioconv would refuse this control record (failure 65): WLBEG = 0"},
      {{"--window", "600:inf"}, 2, "tiogen: tioconv would refuse this control record (failure 65): WLEND = inf"},
      {{"--window", "1e-300:600", "--ratiolg", "1e-9"}, 2,
       "tiogen: tioconv would refuse this control record (failure 65): WLBEG = 1e-300, grid index out of range"},
      {{"--window", "600:610", "--resolution", "-2"}, 2,
       "tiogen: tioconv would refuse this control record (failure 65): RATIOLG = -0.69314718055994529 (RATIOLG = ln(1 + 1/R) of --resolution R)"},
      {{"--window", "600:610", "--ratiolg", "nan"}, 2,
       "tiogen: tioconv would refuse this control record (failure 65): RATIOLG = nan"},
      {{"--window", "600:610", "--resolution", "1e300"}, 2,
       "tiogen: tioconv would refuse this control record (failure 65): RATIOLG = 0 (RATIOLG = ln(1 + 1/R)"},
      {{"--window", "600:610", "--resolution", "1", "--ratiolg", "1"}, 2, "tiogen: --resolution and --ratiolg exclude each other"},
      {{"--window", "600:610", "--ifvac", "4294967296"}, 2, "tiogen: --ifvac is outside int32"},
      {{"--window", "600:610", "--lines", "5"}, 2, "tiogen: --lines does not go with --control-only"},
      {{"--ifvac", "1"}, 2, "tiogen: --control-only needs --window WLBEG:WLEND"},
      {{"--window", "600:610"}, 1, "tiogen: the template " + dir.file("short.93") + " holds no whole control record: ", "short.93"},
      {{"--window", "600:610"}, 1, "tiogen: the template " + dir.file("empty.93") + " is empty: it holds no control record", "empty.93"},
      {{"--window", "600:610"}, 1, "tiogen: cannot open the template " + dir.file("none.93") + ": No such file or directory", "none.93"},
  };
  for (const Case& c : cases) {
    const RunResult run = controlOnly(dir.file(c.templateName), dir.file("out"), c.options);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_FALSE(exists(dir.file("out"))) << "nothing written";
  }
  // No template at all, and a record that holds something, are refused too.
  EXPECT_EQ(tiogen({"--control-only", "--window", "600:610", dir.file("out")}).status, 2);
  ASSERT_EQ(controlOnly(dir.file("template.93"), dir.file("out"), {"--window", "600:610"}).status, 0);
  const Bytes first = readFile(dir.file("out/fort.93"));
  const RunResult again = controlOnly(dir.file("template.93"), dir.file("out"), {"--window", "620:630"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tiogen: " + dir.file("out") + "/fort.93 is not empty; nothing was changed (--force writes over it)\n");
  EXPECT_EQ(readFile(dir.file("out/fort.93")), first);
  EXPECT_EQ(controlOnly(dir.file("template.93"), dir.file("out"), {"--window", "620:630", "--force"}).status, 0);
  EXPECT_EQ(f64At(records(readFile(dir.file("out/fort.93")))[0], tio::OFFSET_WLBEG), 620.0);
}

// tiogen makes the folders it needs, parents included; a file in the way is named.
TEST(Tiogen, MakesTheFoldersItNeeds) {
  TempDir dir;
  ASSERT_EQ(tiogen({"--lines", "10", dir.file("a/b/c")}).status, 0);
  EXPECT_TRUE(exists(dir.file("a/b/c/fort.11")));
  writeFile(dir.file("file"), {});
  const RunResult blocked = tiogen({"--lines", "10", dir.file("file/d")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "tiogen: cannot create directory " + dir.file("file/d") + ": Not a directory\n");
}
