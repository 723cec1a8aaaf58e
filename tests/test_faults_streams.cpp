// The console report failing, and a run started without its standard
// descriptors: the conversion never stops for the report, no unit is ever
// opened on descriptors 0-2 (else the report or a diagnostic would be written
// into a unit file), and every unit file ends exactly as after a normal run.

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

using namespace testkit;

namespace {


// Three lines in the window, one record already in each output, NLINES 1.
void writeThreeLineRun(const TempDir& dir) {
  ControlFields control;
  control.NLINES = 1;
  writeUnitFiles(dir, packedList(3, 12429219, 1), control);
  writeFile(dir.file("fort.12"), framed(Bytes(32, 0x12)));
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

const char* const REPORT_LOST = "tioconv: warning: console report could not be written: ";

}  // namespace

TEST(FaultsStreams, AReportThatCannotBeWrittenNeverStopsTheConversion) {
  TempDir reference;
  writeThreeLineRun(reference);
  const RunResult normal = runTioconv(reference.path());
  ASSERT_EQ(normal.status, 0) << normal.err;
  const Files expected = filesOf(reference);
  ASSERT_EQ(i32At(records(expected.control)[0], 0), 4);  // NLINES 1 + 3

  struct Case {
    const char* what;
    ChildSetup setup;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"standard output a pipe closed early", {.stdoutReaderGone = true}, "",
       std::string(REPORT_LOST) + "Broken pipe\n"},
      {"started with standard output closed", {.closeStdout = true}, "",
       std::string(REPORT_LOST) + "Bad file descriptor\n"},
      {"started with standard input closed", {.closeStdin = true}, normal.out, ""},
      // The warning itself is lost too; a unit on descriptor 2 would receive it.
      {"started with standard output and error closed", {.closeStdout = true, .closeStderr = true}, "", ""},
      {"started with all three closed", {.closeStdin = true, .closeStdout = true, .closeStderr = true}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeThreeLineRun(dir);
    const RunResult run = runTioconvWith(dir.path(), c.setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    const Files got = filesOf(dir);
    EXPECT_EQ(got.compact, expected.compact);
    EXPECT_EQ(got.full, expected.full);
    EXPECT_EQ(got.control, expected.control);
  }
}

TEST(FaultsStreams, AFailureStopWithoutStandardDescriptorsLeavesEveryUnitFileAlone) {
  // Units 11, 12 and 14 are connected before the level tables are found
  // missing; on descriptors 0-2 the diagnostic would land in unit 14.
  TempDir dir;
  writeThreeLineRun(dir);
  std::remove(dir.file("fort.48").c_str());
  const Files before = filesOf(dir);
  const RunResult run =
      runTioconvWith(dir.path(), {.closeStdin = true, .closeStdout = true, .closeStderr = true});
  EXPECT_EQ(run.status, 29);
  const Files after = filesOf(dir);
  EXPECT_EQ(after.compact, before.compact);
  EXPECT_EQ(after.full, before.full);
  EXPECT_EQ(after.control, before.control);
}

// The console report or the diagnostics written into a unit's file would
// land among its records: a standard stream on a unit's regular file stops
// the run with 30 before anything is written, and the file is unchanged.
// With standard error on the file, the diagnostic is not written either.
TEST(FaultsStreams, StandardStreamOnAUnitFileStopsWith30AndChangesNothing) {
  struct Case {
    const char* what;
    const char* redirection;
    const char* unit;
    const char* detail;
  };
  const Case cases[] = {
      {"report appended to the line buffer", ">> fort.12", "12", "same file as standard output"},
      {"report into the full records", "1<> fort.14", "14", "same file as standard output"},
      {"diagnostics appended to the line buffer", "2>> fort.12", "12", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeThreeLineRun(dir);
    const Files before = filesOf(dir);
    const RunResult run =
        runProgram({"/bin/sh", "-c", std::string("exec ") + TIOCONV_BINARY + " " + c.redirection}, dir.path());
    EXPECT_EQ(run.status, 30);
    const std::string path = dir.file(std::string("fort.") + c.unit);
    if (c.detail != nullptr) {
      EXPECT_EQ(run.err, "tioconv: " + std::string(c.detail) + "\ntioconv: severe (30): open failure, unit " +
                             c.unit + ", file " + path + "\n");
    } else {
      EXPECT_EQ(run.err, "");
    }
    const Files after = filesOf(dir);
    EXPECT_EQ(after.compact, before.compact);
    EXPECT_EQ(after.full, before.full);
    EXPECT_EQ(after.control, before.control);
  }
}
