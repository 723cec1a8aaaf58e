// Failure stops: for each failure number, the situation that raises it, the
// exact standard error (the system's text first where a system call was
// refused), the exit status, and that files already written keep their
// bytes. Paths and direct reads (30, 36, 39, 43) are in test_unitfiles,
// damaged frames and control records (24, 39, 65, 67) in test_controlrecord,
// the level tables' file (24, 29, 67) in test_leveltables, refused writes
// (38) in test_writefailures.
//
// Local file systems never refuse close(2); 28 (CLOSE error) is produced by
// tioconv-faults, whose fault door refuses one close.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/arguments.h"
#include "testkit.h"
#include "units/failure.h"

using namespace testkit;

namespace {

constexpr uid_t UNPRIVILEGED = 65534;

// One line in the window, so a run that gets past its files appends a
// record to units 12 and 14.
void writeOneLineRun(const TempDir& dir, const ControlFields& control = {}) {
  writeUnitFiles(dir, packedLine({}), control);
}

// Existing records in the output files, to see that a stop keeps them.
void seedOutputs(const TempDir& dir) {
  writeFile(dir.file("fort.12"), framed(Bytes(32, 0x12)));
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

struct Snapshot {
  Bytes buffer, full, control;
};
Snapshot outputsOf(const TempDir& dir) {
  return {readFile(dir.file("fort.12")), readFile(dir.file("fort.14")), readFile(dir.file("fort.93"))};
}
void expectUnchanged(const TempDir& dir, const Snapshot& before) {
  const Snapshot after = outputsOf(dir);
  EXPECT_EQ(after.buffer, before.buffer) << "fort.12";
  EXPECT_EQ(after.full, before.full) << "fort.14";
  EXPECT_EQ(after.control, before.control) << "fort.93";
}

// Runs tioconv as a user without privileges, so that permission bits count.
// As root the run goes through setpriv; the directory is opened to that user
// and the files handed to it before `modes` are applied.
class Unprivileged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    // The binary must start as that user: in an empty directory it stops with 29.
    TempDir empty;
    chmod(empty.path().c_str(), 0755);
    const RunResult probe = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        TIOCONV_BINARY},
                                       empty.path());
    if (probe.status != 29) {
      GTEST_SKIP() << "running as root, and tioconv cannot be run as uid 65534 through setpriv (status "
                   << probe.status << "): permission bits cannot be tested";
    }
  }
  RunResult run(const TempDir& dir, const std::map<std::string, int>& modes) {
    chmod(dir.path().c_str(), 0755);
    for (const char* name : {"fort.11", "fort.12", "fort.14", "fort.48", "fort.93"}) {
      if (geteuid() == 0 && fileExists(dir.file(name))) {
        EXPECT_EQ(chown(dir.file(name).c_str(), UNPRIVILEGED, UNPRIVILEGED), 0) << name;
      }
    }
    for (const auto& [name, mode] : modes) chmod(dir.file(name).c_str(), static_cast<mode_t>(mode));
    if (geteuid() != 0) return runTioconv(dir.path());
    return runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TIOCONV_BINARY},
                      dir.path());
  }
};

}  // namespace

TEST(Failures, MissingFileStopsAtTheFirstUnitWithoutOne) {
  // Units are connected in the order 11, 12, 14, then 93 at its first read.
  // The line of detail says that no file is made, and what to do: an output
  // is made empty by hand, an input is looked for where FORTn or the folder
  // says.
  struct Case {
    std::vector<const char*> missing;
    int unit;
    std::string advice;  // {DIR} stands for the folder
  };
  const Case cases[] = {
      {{"fort.11", "fort.12", "fort.14", "fort.93"},
       11,  // the line list before anything else
       "no file is ever created: run tioconv in the folder that holds fort.11 (the packed line list), or set "
       "FORT11 to its path"},
      {{"fort.12"},
       12,
       "no file is ever created, not even an output: make it empty first, as with \": > {DIR}/fort.12\" (units 12 "
       "and 14 must both exist, 14 even when LINOUT is -1)"},
      {{"fort.14"},
       14,
       "no file is ever created, not even an output: make it empty first, as with \": > {DIR}/fort.14\" (units 12 "
       "and 14 must both exist, 14 even when LINOUT is -1)"},
      {{"fort.93"},
       93,
       "no file is ever created: run tioconv in the folder that holds fort.93 (the control record), or set FORT93 "
       "to its path"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeOneLineRun(dir);
    seedOutputs(dir);
    for (const char* name : c.missing) std::remove(dir.file(name).c_str());
    const Bytes buffer = fileExists(dir.file("fort.12")) ? readFile(dir.file("fort.12")) : Bytes();
    const Bytes full = fileExists(dir.file("fort.14")) ? readFile(dir.file("fort.14")) : Bytes();
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, 29) << "unit " << c.unit;
    std::string advice = c.advice;
    if (const size_t at = advice.find("{DIR}"); at != std::string::npos) advice.replace(at, 5, dir.path());
    EXPECT_EQ(run.err, failureDiagnostic(29, "file not found", c.unit, dir.file("fort." + std::to_string(c.unit)),
                                         ENOENT, advice));
    EXPECT_EQ(run.err, fileNotFound(c.unit, dir.file("fort." + std::to_string(c.unit))));
    EXPECT_EQ(run.out, "");
    if (fileExists(dir.file("fort.12"))) {
      EXPECT_EQ(readFile(dir.file("fort.12")), buffer) << "unit " << c.unit;
    }
    if (fileExists(dir.file("fort.14"))) {
      EXPECT_EQ(readFile(dir.file("fort.14")), full) << "unit " << c.unit;
    }
  }
}

// A folder without a control record is no run's folder (a batch's top
// folder): with the inputs named by their variables, the first line says
// so, and where a run's folder holds fort.93, before any advice to make an
// output; nothing is made there. tiodump --check of that folder says the same.
TEST(Failures, AFolderWithoutAControlRecordIsSaidToBeNoRunsFolder) {
  TempDir run;
  writeOneLineRun(run);
  seedOutputs(run);
  const std::map<std::string, std::string> inputs = {{"FORT11", run.file("fort.11")}, {"FORT48", run.file("fort.48")}};
  struct Case {
    std::vector<const char*> present;  // besides the inputs, which are elsewhere
    std::map<std::string, std::string> env;
    std::string firstLine;  // {DIR} stands for the folder
    std::string path;
  };
  const std::string notARunsFolder =
      "tioconv: {DIR} is not a run's folder: a run's folder holds fort.93 (the control record), and this one has "
      "none; run in the folder that holds fort.93, or set FORT93 to its path";
  const Case cases[] = {
      {{}, inputs, notARunsFolder, "{DIR}/fort.93"},
      {{"fort.12"}, inputs, notARunsFolder, "{DIR}/fort.93"},
      {{}, [&] {
         auto env = inputs;
         env["FORT93"] = "elsewhere/fort.93";
         return env;
       }(),
       "tioconv: FORT93 names no existing file: set it to the path of a run's fort.93 (the control record) before "
       "any other file is made",
       "{DIR}/elsewhere/fort.93"},
  };
  const auto inDir = [](std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
  };
  for (const Case& c : cases) {
    TempDir top;
    for (const char* name : c.present) writeFile(top.file(name), {});
    const RunResult result = runTioconv(top.path(), c.env);
    EXPECT_EQ(result.status, 29);
    EXPECT_EQ(result.err, inDir(c.firstLine, top.path()) + "\n" +
                              failureDiagnostic(29, "file not found", 93, inDir(c.path, top.path())));
    for (const char* name : {"fort.12", "fort.14", "fort.93"}) {
      const bool present = std::find(c.present.begin(), c.present.end(), std::string(name)) != c.present.end();
      EXPECT_EQ(fileExists(top.file(name)), present) << name << " after " << c.firstLine;
    }
  }

  TempDir top;
  const RunResult check = runProgram({TIODUMP_BINARY, "--check", top.path()}, "/");
  EXPECT_EQ(check.status, 2);
  const std::string first = check.err.substr(0, check.err.find('\n'));
  EXPECT_EQ(first, "tiodump: " + top.path() + " is not a run's folder: a run's folder holds fort.93 (the control "
                   "record), and this one has none; run in the folder that holds fort.93, or set FORT93 to its path");
  EXPECT_EQ(check.err.find(": >"), std::string::npos) << "no advice to make a file: " << check.err;
}

TEST(Failures, LineListThatCannotBePositioned) {
  TempDir dir;
  writeOneLineRun(dir);
  const std::string fifo = dir.file("list.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const Snapshot before = outputsOf(dir);
  const RunResult run = runTioconv(dir.path(), {{"FORT11", fifo}});
  EXPECT_EQ(run.status, 51);
  EXPECT_EQ(run.err, failureDiagnostic(51, "inconsistent file organization", 11, fifo));
  expectUnchanged(dir, before);
}

TEST(Failures, LockOnByte1OfTheLineList) {
  // The test process holds the lock; the run is another process.
  struct Case {
    short type;
    off_t start;
    off_t length;  // 0: to the end of the file
    int status;
  };
  const Case cases[] = {
      {F_WRLCK, 1, 1, 13},  // 269, kept modulo 256
      {F_WRLCK, 0, 0, 13},  // the whole file covers byte 1
      {F_WRLCK, 0, 1, 0},   // byte 0 only
      {F_WRLCK, 2, 10, 0},  // from byte 2 on
      {F_RDLCK, 1, 1, 0},   // shared locks coexist
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeOneLineRun(dir);
    const int fd = open(dir.file("fort.11").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = c.type;
    lock.l_whence = SEEK_SET;
    lock.l_start = c.start;
    lock.l_len = c.length;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    const Bytes control = readFile(dir.file("fort.93"));
    const RunResult run = runTioconv(dir.path());
    close(fd);
    const std::string what = std::to_string(c.start) + "+" + std::to_string(c.length);
    EXPECT_EQ(run.status, c.status) << what << run.err;
    if (c.status == 13) {
      // The test's lock is a process lock: it names the test's process.
      EXPECT_EQ(run.err, failureDiagnostic(269, "An other process has this file locked for shared/exclusive use", 11,
                                           dir.file("fort.11"), EAGAIN,
                                           "another process (pid " + std::to_string(getpid()) +
                                               ") holds an exclusive lock on the line list: wait for it to end, "
                                               "then run tioconv again"))
          << what;
      EXPECT_EQ(readFile(dir.file("fort.93")), control) << what;
      EXPECT_TRUE(readFile(dir.file("fort.12")).empty()) << what;
    } else {
      EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), 1u) << what;
    }
  }
}

TEST(Failures, ControlFileThatCannotBeRewoundStopsWith20BeforeAnythingIsAppended) {
  TempDir dir;
  writeUnitFiles(dir, packedLine({}), {});
  const std::string fifo = dir.file("control.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the pipe keeps the record until the run reads it.
  const int fd = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes record = framed(controlRecord({}));
  ASSERT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  const RunResult run = runTioconv(dir.path(), {{"FORT93", fifo}});
  close(fd);
  EXPECT_EQ(run.status, 20);
  EXPECT_EQ(run.err, failureDiagnostic(20, "REWIND error", 93, fifo, ESPIPE));
  // Refused at once, not after the line was appended and counted nowhere.
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(readFile(dir.file("fort.12")).empty());
}

TEST(Failures, LineListLongerThanRecordNumbersCanAddress) {
  // 2^31 + 1 records in a sparse file: every probed record exists.
  TempDir dir;
  writeOneLineRun(dir);
  const int fd = open(dir.file("fort.11").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(16) * ((off_t{1} << 31) + 1)), 0);
  close(fd);
  const Snapshot before = outputsOf(dir);
  const RunResult run = runTioconv(dir.path(), {});
  EXPECT_EQ(run.status, 66);
  EXPECT_EQ(run.err, failureDiagnostic(66, "line list holds more records than record numbers can address", 11,
                                       dir.file("fort.11"), 0, "more than 2147483647 records"));
  expectUnchanged(dir, before);
}

// A memory limit below what the run needs (the level tables alone are
// 22.6 MB) stops it with 41 and a line that says why, never by an abort;
// nothing is changed. A sanitizer build cannot start under such a limit.
TEST(Failures, MemoryTheRunCannotHaveStopsWith41) {
  for (const auto& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(mode.empty() ? "record by record" : "block-buffered");
    TempDir dir;
    writeOneLineRun(dir);
    seedOutputs(dir);
    writeFile(dir.file("fort.93"), framed(controlRecord({.NLINES = 1})));
    const Snapshot before = outputsOf(dir);
    const RunResult run = runProgram({"/usr/bin/prlimit", "--as=20000000", TIOCONV_BINARY}, dir.path(), mode);
    if (run.err.find("Sanitizer") != std::string::npos) GTEST_SKIP() << "a sanitizer build needs more address space";
    EXPECT_EQ(run.status, 41);
    EXPECT_EQ(run.err,
              "tioconv: the run could not have the memory it needs; a memory limit (ulimit -v) may be too low\n"
              "tioconv: severe (41): insufficient virtual memory\n");
    EXPECT_EQ(run.out, "");
    expectUnchanged(dir, before);
    EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
  }
}

TEST(Failures, RefusedCloseStopsWith28) {
  // Unit 48 is closed right after its read, before anything is appended;
  // unit 12 at the end, after every record is written but before the control
  // record counts them: the old count stands, and the journal lets the next
  // run undo the record.
  struct Case {
    int unit;
    int32_t nlines;  // in the control file afterwards
    size_t records;  // in fort.12 afterwards
  };
  for (const Case& c : {Case{48, 0, 0}, Case{12, 0, 1}}) {
    TempDir dir;
    writeOneLineRun(dir);
    const std::string file = dir.file("fort." + std::to_string(c.unit));
    // The descriptor is released and the close then reports EIO, as a
    // network file system does for data it could not store.
    const RunResult run = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(),
                                     {{"TIOCONV_FAULT", "close:" + std::to_string(c.unit) + ":1:EIO"}});
    EXPECT_EQ(run.status, 28) << "unit " << c.unit;
    EXPECT_EQ(run.err, failureDiagnostic(28, "CLOSE error", c.unit, file, EIO)) << "unit " << c.unit;
    EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), c.records) << "unit " << c.unit;
    EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), 0), c.nlines) << "unit " << c.unit;
  }
}

TEST_F(Unprivileged, FileThatMayNotBeReadStopsWith9) {
  struct Case {
    const char* name;
    int unit;
  };
  for (const Case& c : {Case{"fort.11", 11}, Case{"fort.12", 12}}) {
    TempDir dir;
    writeOneLineRun(dir);
    const RunResult result = run(dir, {{c.name, 0}});
    EXPECT_EQ(result.status, 9) << c.name;
    EXPECT_EQ(result.err, failureDiagnostic(9, "permission to access file denied", c.unit, dir.file(c.name), EACCES))
        << c.name;
  }
}

TEST_F(Unprivileged, ReadOnlyOutputs) {
  // Unit 93, and unit 14 when full records are asked for, are checked right
  // after the control record, before anything is appended; unit 12 is
  // refused at its first write, so a run converting nothing ends normally.
  struct Case {
    const char* what;
    const char* readOnly;
    int32_t linout;
    int32_t lineCode;  // 12429219 lies in the window, 12500000 above it
    int status;
    int unit;
  };
  const Case cases[] = {
      {"control record", "fort.93", 0, 12429219, 47, 93},
      {"control record, nothing to convert", "fort.93", 0, 12500000, 47, 93},
      {"full records asked for", "fort.14", 0, 12429219, 47, 14},
      {"full records not asked for", "fort.14", -1, 12429219, 0, 0},
      {"compact records", "fort.12", 0, 12429219, 47, 12},
      {"compact records, nothing to convert", "fort.12", 0, 12500000, 0, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ControlFields control;
    control.LINOUT = c.linout;
    control.NLINES = 1;  // the record seedOutputs leaves in unit 12
    PackedFields line;
    line.IWL = c.lineCode;
    writeUnitFiles(dir, packedLine(line), control);
    seedOutputs(dir);
    const Snapshot before = outputsOf(dir);
    const RunResult result = run(dir, {{c.readOnly, 0444}});
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
    if (c.status != 0) {
      // Unit 12 is refused at its first write, after the window search: the
      // user the run goes as may not write the folder, so the run says first
      // that it goes without a rerun journal.
      const std::string noJournal = "tioconv: warning: no rerun journal (" + dir.file("fort.93-journal") +
                                    ": Permission denied): after a stop, a rerun cannot undo this run by itself\n";
      EXPECT_EQ(result.err, (c.unit == 12 ? noJournal : std::string()) +
                                failureDiagnostic(47, "write to READONLY file", c.unit, dir.file(c.readOnly), EACCES))
          << c.what;
      expectUnchanged(dir, before);
      if (c.unit != 12) {
        EXPECT_EQ(result.out, "") << c.what;  // stopped before the window search
      }
      continue;
    }
    const Snapshot after = outputsOf(dir);
    EXPECT_EQ(after.full, before.full) << c.what;
    const int32_t converted = c.lineCode == 12429219 ? 1 : 0;
    EXPECT_EQ(records(after.buffer).size(), 1u + converted) << c.what;
    EXPECT_EQ(i32At(records(after.control).at(0), 0), 1 + converted) << c.what;
  }
}

TEST_F(Unprivileged, AnUnusableControlRecordIsReportedBeforeItsReadOnlyFile) {
  TempDir dir;
  ControlFields control;
  control.WLBEG = 0.0;
  writeOneLineRun(dir, control);
  const RunResult result = run(dir, {{"fort.93", 0444}});
  EXPECT_EQ(result.status, 65);
  EXPECT_EQ(result.err,
            failureDiagnostic(65, "control record field out of range", 93, dir.file("fort.93"), 0, "WLBEG = 0"));
}

// The failure table is listed for people twice, in README.md and in
// tioconv(1): a failure added to the program must appear in both, by the exit
// status it gives.
// The failure table (units/failure.cpp) is the one list of failures; the
// README's Exit status table, the manual page and docs/exit-status.md each
// give every number of it, and no number it does not know.
TEST(Failures, TheExitStatusTablesOfTheDocsListExactlyTheFailureTable) {
  const auto text = [](const std::string& path) {
    const Bytes bytes = readFile(std::string(SOURCE_DIR) + "/" + path);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Document {
    std::string path;
    std::string before;  // what stands before a status in its table
    std::string after;
  };
  const Document documents[] = {{"README.md", "\n| ", " | "}, {"docs/exit-status.md", "\n| ", " | "},
                                {"man/tioconv.1", "\n.B ", "\n"}};
  // Besides the failures: a bad argument, an answer to --help or --version
  // that standard output refused; 0, a complete run, may stand in a table too.
  std::set<int> statuses = {tio::EXIT_BAD_ARGUMENT, tio::EXIT_ANSWER_NOT_WRITTEN};
  for (int number = 1; number < 1000; ++number) {
    const std::string severe = tio::failureLines({number, 11, 0, {}, "p"}).back();
    if (severe.find("unknown failure") == std::string::npos) statuses.insert(number % 256);
  }
  ASSERT_GT(statuses.size(), 2u) << "no failure number recognised";
  for (const Document& document : documents) {
    const std::string body = text(document.path);
    for (int status : statuses) {
      EXPECT_NE(body.find(document.before + std::to_string(status) + document.after), std::string::npos)
          << document.path << " does not list status " << status;
    }
    for (size_t at = body.find(document.before); at != std::string::npos; at = body.find(document.before, at + 1)) {
      const size_t start = at + document.before.size();
      size_t end = start;
      while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
      if (end == start || body.compare(end, document.after.size(), document.after) != 0) continue;
      const int status = std::stoi(body.substr(start, end - start));
      EXPECT_TRUE(status == 0 || statuses.count(status)) << document.path << " lists status " << status << ", which no failure gives";
    }
  }
}

// Every failure's fixed line is its row's text: none is worded apart.
TEST(Failures, ABadSettingIsWordedByItsRowOfTheTable) {
  const std::vector<std::string> lines = tio::badSettingLines("TIOCONV_DURABLE", "TIOCONV_DURABLE = maybe");
  EXPECT_EQ(lines, (std::vector<std::string>{"TIOCONV_DURABLE = maybe", "severe (70): bad TIOCONV_DURABLE setting"}));
}
