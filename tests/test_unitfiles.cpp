// Unit files: how a unit number becomes a path, paths the system cannot use,
// appending after whatever a file holds, and direct reads of the line list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "records/linelist.h"
#include "records/littleendian.h"
#include "testkit.h"
#include "units/linereader.h"
#include "units/unitopen.h"
#include "units/unitpath.h"

using namespace testkit;

namespace {

const char* const OPEN_FAILURE = "open failure";
const char* const FILE_NAME_ERROR = "file name specification error";
const char* const READ_ERROR = "error during read";

// A window holding the one default line, so a run that gets past its
// files appends one record to each output.
void writeOneLineRun(const TempDir& dir) { writeUnitFiles(dir, packedLine({}), {}); }

}  // namespace

TEST(UnitPaths, MissingLineListNamesThePathOfEachSpelling) {
  TempDir dir;
  writeOneLineRun(dir);
  std::remove(dir.file("fort.11").c_str());
  mkdir(dir.file("home").c_str(), 0755);
  struct Case {
    std::map<std::string, std::string> env;
    std::string path;
  };
  const Case cases[] = {
      {{}, dir.file("fort.11")},                                       // unset
      {{{"FORT11", "  lists/tio.bin  "}}, dir.file("lists/tio.bin")},  // relative, blanks dropped
      {{{"FORT11", "/nowhere/tio.bin"}}, "/nowhere/tio.bin"},          // absolute, unchanged
      {{{"FORT11", " /nowhere/tio.bin"}}, "/nowhere/tio.bin"},         // absolute after the blank
      {{{"FORT11", "~/tio.bin"}, {"HOME", dir.file("home")}}, dir.file("home/tio.bin")},
      {{{"FORT11", "  ~/tio.bin"}, {"HOME", dir.file("home")}}, dir.file("home/tio.bin")},  // blanks first
      {{{"FORT11", "~tio.bin"}}, dir.file("~tio.bin")},  // only "~/" stands for HOME
  };
  for (const Case& c : cases) {
    const RunResult run = runTioconv(dir.path(), c.env);
    EXPECT_EQ(run.status, 29);
    EXPECT_EQ(run.err, fileNotFound(11, c.path, c.env.count("FORT11") == 1));
  }
}

TEST(UnitPaths, TildeWithoutHomeStandsForNothing) {
  const char* home = std::getenv("HOME");
  const std::string saved = home != nullptr ? home : "";
  unsetenv("HOME");
  setenv("FORT11", "~/tio.bin", 1);
  const std::string path = tio::unitFilePath(systemDoor(), 11);
  unsetenv("FORT11");
  if (home != nullptr) setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(path, "/tio.bin");
}

TEST(UnitPaths, RedirectedUnitsAreReadAndWrittenWhereTheVariablesSay) {
  TempDir dir;
  writeOneLineRun(dir);
  mkdir(dir.file("home").c_str(), 0755);
  mkdir(dir.file("out").c_str(), 0755);
  std::rename(dir.file("fort.11").c_str(), dir.file("list.bin").c_str());
  std::rename(dir.file("fort.12").c_str(), dir.file("out/buffer").c_str());
  std::rename(dir.file("fort.14").c_str(), dir.file("home/full").c_str());
  std::rename(dir.file("fort.48").c_str(), dir.file("levels").c_str());
  std::rename(dir.file("fort.93").c_str(), dir.file("out/control").c_str());
  const RunResult run = runTioconv(dir.path(), {{"FORT11", dir.file("list.bin")},
                                                {"FORT12", "  out/buffer "},
                                                {"FORT14", "~/full"},
                                                {"HOME", dir.file("home")},
                                                {"FORT48", " levels"},
                                                {"FORT93", "out/control  "}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(records(readFile(dir.file("out/buffer"))).size(), 1u);
  EXPECT_EQ(records(readFile(dir.file("home/full"))).size(), 1u);
  EXPECT_EQ(i32At(records(readFile(dir.file("out/control")))[0], 0), 1);  // NLINES
}

TEST(UnitPaths, PathsThatCannotBeOpened) {
  TempDir dir;
  writeOneLineRun(dir);
  const std::string tooLong = "/" + std::string(5000, 'a');  // over 4096 characters
  const std::string longPart = dir.file(std::string(300, 'n'));  // one part over the system's limit
  struct Case {
    const char* what;
    std::string value;
    int number;
    const char* message;
    std::string path;
    int systemError;
    std::string detail = {};
  };
  // An empty name is the working directory: the line says the variable is
  // empty, not the system's "Is a directory".
  const std::string emptyName = "FORT12 is set but empty, so it names the working directory, not a file: unset it "
                                "(for fort.12 in the working directory) or set it to the file's path";
  const Case cases[] = {
      {"empty value", "", 30, OPEN_FAILURE, dir.path() + "/", 0, emptyName},
      {"all blanks", "   ", 30, OPEN_FAILURE, dir.path() + "/", 0, emptyName},
      {"a directory", dir.path(), 30, OPEN_FAILURE, dir.path(), EISDIR},
      {"over 4096 characters", tooLong, 43, FILE_NAME_ERROR, tooLong, 0},
      {"a part over the limit", longPart, 43, FILE_NAME_ERROR, longPart, ENAMETOOLONG},
      {"a file used as a directory", dir.file("fort.11/x"), 43, FILE_NAME_ERROR, dir.file("fort.11/x"), ENOTDIR},
  };
  const Bytes full14 = readFile(dir.file("fort.14"));
  const Bytes control = readFile(dir.file("fort.93"));
  for (const Case& c : cases) {
    const RunResult run = runTioconv(dir.path(), {{"FORT12", c.value}});
    EXPECT_EQ(run.status, c.number) << c.what;
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, 12, c.path, c.systemError, c.detail)) << c.what;
  }
  EXPECT_EQ(readFile(dir.file("fort.14")), full14);
  EXPECT_EQ(readFile(dir.file("fort.93")), control);
}

TEST(UnitPaths, WorkingDirectoryThatCannotBeNamedInFull) {
  // Relative names never fall back to a file at the root of the file system.
  TempDir dir;
  const std::string part(200, 'd');
  std::string deep = dir.path();
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(home, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (int i = 0; i < 22; ++i) {  // deeper than 4096 characters, entered step by step
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    deep += "/" + part;
  }
  const RunResult deepRun = runTioconv(".");
  ASSERT_EQ(fchdir(home), 0);
  close(home);
  EXPECT_EQ(deepRun.status, 43);
  EXPECT_EQ(deepRun.err, failureDiagnostic(43, FILE_NAME_ERROR, 11, deep + "/fort.11"));

  // A removed working directory holds no file: the name stays relative to it.
  const RunResult goneRun =
      runProgram({"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec " TIOCONV_BINARY}, dir.path());
  EXPECT_EQ(goneRun.status, 29);
  EXPECT_EQ(goneRun.err, fileNotFound(11, "./fort.11"));
}

TEST(UnitPaths, ADirectoryAsEachUnit) {
  // Units opened for writing refuse a directory at the open (30); the
  // read-only units open it and are refused at their first read (39).
  struct Case {
    int unit;
    int number;
    const char* message;
  };
  const Case cases[] = {
      {11, 39, READ_ERROR}, {12, 30, OPEN_FAILURE}, {14, 30, OPEN_FAILURE},
      {48, 39, READ_ERROR}, {93, 30, OPEN_FAILURE},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeOneLineRun(dir);
    const std::string directory = dir.file("adirectory");
    mkdir(directory.c_str(), 0755);
    const Bytes buffer = readFile(dir.file("fort.12"));
    const Bytes control = readFile(dir.file("fort.93"));
    const RunResult run = runTioconv(dir.path(), {{"FORT" + std::to_string(c.unit), directory}});
    EXPECT_EQ(run.status, c.number) << "unit " << c.unit;
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, c.unit, directory, EISDIR)) << "unit " << c.unit;
    if (c.unit != 12) {
      EXPECT_EQ(readFile(dir.file("fort.12")), buffer) << "unit " << c.unit;
    }
    if (c.unit != 93) {
      EXPECT_EQ(readFile(dir.file("fort.93")), control) << "unit " << c.unit;
    }
  }
}

TEST(DirectReads, EmptyLineListStopsAtTheFirstReadOfRecord1) {
  TempDir dir;
  writeUnitFiles(dir, {}, {});
  const RunResult run = runTioconv(dir.path());
  EXPECT_EQ(run.status, 36);
  EXPECT_EQ(run.err, failureDiagnostic(36, "attempt to access non-existent record", 11, dir.file("fort.11"), 0,
                                       "the file is empty: it holds no record"));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(readFile(dir.file("fort.12")).empty());
}

TEST(DirectReads, FortyByteListHoldsThreeRecords) {
  TempDir dir;
  Bytes list = packedList(3, 12429219, 1);
  list.resize(40);  // the third record keeps its code and isotope code
  writeUnitFiles(dir, list, {});
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).at(1), " LAST LINE IS         3  IWL  12429221   WL    500.0004");
}

// Direct calls on the line list unit, connected in this test process.
class DirectReadStatus : public ::testing::Test {
 protected:
  void connect(const Bytes& list) {
    writeFile(dir.file("list"), list);
    lineList = tio::openUnitAt(systemDoor(), tio::UNIT_LINE_LIST, dir.file("list"), {});
  }
  TempDir dir;
  tio::UnitFile lineList;
};

TEST_F(DirectReadStatus, ReportsMissingRecordsAndTheUnitStaysUsable) {
  Bytes list = packedList(3, 12429219, 1);
  list.resize(40);
  connect(list);
  int32_t code = 0;
  EXPECT_EQ(tio::readLineCodeStatus(lineList, 4, &code).failure, 36);
  EXPECT_EQ(tio::readLineCodeStatus(lineList, 1000000, &code).failure, 36);
  EXPECT_EQ(tio::readLineCodeStatus(lineList, 3, &code).failure, 0);
  EXPECT_EQ(code, 12429221);
  EXPECT_EQ(tio::readLineCode(lineList, 1), 12429219);
  // The partial third record: its eight bytes, then zeros, whatever the block.
  Bytes expected(list.begin() + 32, list.end());
  expected.resize(16, 0);
  for (const int64_t block : {int64_t{1}, tio::LINE_BLOCK_RECORDS}) {
    tio::LineReader reader(lineList, block);
    const tio::LineSpan span = reader.fetch(3, 3);
    ASSERT_EQ(span.count, 1);
    EXPECT_EQ(Bytes(span.bytes, span.bytes + 16), expected);
  }
}

TEST_F(DirectReadStatus, ReportsARefusedReadWithoutStopping) {
  // A directory opens, but cannot be read.
  lineList = tio::openUnitAt(systemDoor(), tio::UNIT_LINE_LIST, dir.path(), {});
  int32_t code = 0;
  const tio::DirectReadStatus status = tio::readLineCodeStatus(lineList, 1, &code);
  EXPECT_EQ(status.failure, 39);
  EXPECT_EQ(status.systemError, EISDIR);  // carried by the value, not left in errno
  EXPECT_TRUE(lineList.connected());
}

// A stop names the file the unit was opened at, whatever FORT11 says: the
// path travels in the failure from the opening or the unit file.
TEST_F(DirectReadStatus, AStopCarriesThePathOfTheUnitsFile) {
  setenv("FORT11", "/elsewhere/list", 1);
  const auto stopOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const tio::UnitFailure& failure) {
      return failure;
    }
    return tio::UnitFailure{0, 0, 0, {}, {}};
  };
  const tio::UnitFailure opening = stopOf([&] { tio::openUnitAt(systemDoor(), tio::UNIT_LINE_LIST, dir.file("missing"), {}); });
  lineList = tio::openUnitAt(systemDoor(), tio::UNIT_LINE_LIST, dir.path(), {});
  const tio::UnitFailure reading = stopOf([&] { tio::readLineCode(lineList, 1); });
  unsetenv("FORT11");
  EXPECT_EQ(opening.number, 29);
  EXPECT_EQ(opening.path, dir.file("missing"));
  EXPECT_EQ(reading.number, 39);
  EXPECT_EQ(reading.systemError, EISDIR);
  EXPECT_EQ(reading.path, dir.path());
  EXPECT_EQ(tio::failureLines(reading).back(), "severe (39): error during read, unit 11, file " + dir.path());
}

// FORTn set to an empty or all-blank value names the working directory: the
// run stops as it does on a directory, with a line that says the variable
// is empty instead of the system's "Is a directory".
TEST(UnitPaths, AnEmptyVariableIsSaidToBeEmpty) {
  struct Case {
    int unit;
    int number;
    const char* message;
  };
  const Case cases[] = {{11, 39, READ_ERROR}, {48, 39, READ_ERROR}, {93, 30, OPEN_FAILURE}};
  for (const Case& c : cases) {
    for (const char* value : {"", "  "}) {
      const std::string n = std::to_string(c.unit);
      SCOPED_TRACE("FORT" + n + "=\"" + value + "\"");
      TempDir dir;
      writeOneLineRun(dir);
      const RunResult run = runTioconv(dir.path(), {{"FORT" + n, value}});
      EXPECT_EQ(run.status, c.number);
      EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, c.unit, dir.path() + "/", 0,
                                           "FORT" + n + " is set but empty, so it names the working directory, not "
                                           "a file: unset it (for fort." + n +
                                               " in the working directory) or set it to the file's path"));
    }
  }
}

// A variable that spells one of the run's units another way is never read:
// each gets one warning, saying which variable names that unit and what the
// run uses. Other FORTn variables belong to other programs: nothing said.
TEST(UnitPaths, AVariableSpellingAUnitAnotherWayIsNamedInAWarning) {
  TempDir dir;
  writeOneLineRun(dir);
  const RunResult run = runTioconv(
      dir.path(), {{"FORT093", "/elsewhere/fort.93"}, {"fort12", "x"}, {"Fort_14", "y"}, {"FORT0011", "z"},
                   {"FORT48", dir.file("fort.48")}, {"fort48", "w"}, {"FORT13", "other"}, {"FORT7", "other"},
                   {"FORTBUFFERED", "0"}, {"FORT1234567", "other"}});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> warnings = lines(run.err);
  std::sort(warnings.begin(), warnings.end());
  const std::string unset = " only, unset here, so the run uses fort.";
  const std::vector<std::string> expected = {
      "tioconv: warning: FORT0011 is not read: unit 11 is named by FORT11" + unset + "11 in the working directory",
      "tioconv: warning: FORT093 is not read: unit 93 is named by FORT93" + unset + "93 in the working directory",
      "tioconv: warning: Fort_14 is not read: unit 14 is named by FORT14" + unset + "14 in the working directory",
      "tioconv: warning: fort12 is not read: unit 12 is named by FORT12" + unset + "12 in the working directory",
      "tioconv: warning: fort48 is not read: unit 48 is named by FORT48 only, set here to \"" + dir.file("fort.48") +
          "\"",
  };
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), 1u);
}
