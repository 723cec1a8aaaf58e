// Block-buffered mode (FORTBUFFERED): the setting's values, the same files,
// report and failures as record by record, and no record lost or doubled
// when a run is stopped by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

const std::map<std::string, std::string> RECORD_BY_RECORD = {};
const std::map<std::string, std::string> IN_BLOCKS = {{"FORTBUFFERED", "1"}};

void generate(const TempDir& dir, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {TIOGEN_BINARY};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir.path());
  const RunResult made = runProgram(argv, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
}

// Write system calls this process and its reaped children have made.
long long writeCallsSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// The worked example line, repeated at wavelengths `step` codes apart from
// inside the window on (400 lines fit with the default step).
void writeSmallRun(const TempDir& dir, int lines, int32_t linout, int32_t earlierLines = 0, int32_t step = 10) {
  ControlFields control;
  control.LINOUT = linout;
  control.NLINES = earlierLines;
  writeUnitFiles(dir, packedList(lines, 12429219, step), control);
}

}  // namespace

TEST(BufferedSetting, ValuesTurnBlockModeOnOffOrStopBeforeAnyFile) {
  constexpr int LINES = 400;  // record by record: 800 record writes
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"", false},     {"0", false},  {"no", false},  {"NO", false},
                        {"false", false}, {"False", false}, {"off", false}, {"OFF", false}, {"1", true},
                        {"yes", true},    {"YES", true},    {"true", true}, {"tRuE", true}, {"on", true},
                        {"On", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : std::string("\"") + c.value + "\"");
    TempDir dir;
    writeSmallRun(dir, LINES, 0);
    std::map<std::string, std::string> env;
    if (c.value != nullptr) env["FORTBUFFERED"] = c.value;
    const long long before = writeCallsSoFar();
    const RunResult run = runTioconv(dir.path(), env);
    const long long calls = writeCallsSoFar() - before;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(records(readFile(dir.file("fort.14"))).size(), static_cast<size_t>(LINES));
    if (before < 0) continue;  // no per-process I/O counts on this system
    if (c.on) {
      EXPECT_LT(calls, 40) << "records written one by one";
    } else {
      EXPECT_GE(calls, 2 * LINES) << "records held back";
    }
  }

  for (const char* refused : {"2", "onn", "of", " 1", "yes please", "-1"}) {
    SCOPED_TRACE(refused);
    TempDir dir;  // holds no unit file at all: any touch would fail with 29
    const RunResult run = runTioconv(dir.path(), {{"FORTBUFFERED", refused}});
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("tioconv: FORTBUFFERED value \"") + refused +
                           "\"; on: 1, yes, true or on; off: unset, empty, 0, no, false or off; any case\n"
                           "tioconv: severe (70): bad FORTBUFFERED setting\n");
  }
}

TEST(BufferedDifferential, SameFilesReportAndStatusAsRecordByRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> tiogen;
  };
  const Case cases[] = {
      {"window below the list", {"--lines", "3000", "--window", "300:350"}},
      {"window above the list", {"--lines", "3000", "--window", "900:950"}},
      // Many input blocks of 65536 records and output blocks of 4519 full records.
      {"across the start, vacuum", {"--lines", "300000", "--window", "390:600", "--ifvac", "1"}},
      {"across the end, IFVAC 2, pre-filled",
       {"--lines", "60000", "--window", "700:900", "--ifvac", "2", "--prefill", "5"}},
      {"inside, no full records, pre-filled",
       {"--lines", "200000", "--window", "450:700", "--linout", "-1", "--prefill", "3"}},
      {"inside, records skipped with warnings", {"--lines", "40000", "--window", "500:600", "--bad-codes", "25"}},
      {"short final record in the window", {"--lines", "70000", "--window", "400:900", "--short-final-record", "11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir one, other;
    generate(one, c.tiogen);
    generate(other, c.tiogen);
    const RunOutcome recordByRecord = outcomeOf(one, runTioconv(one.path(), RECORD_BY_RECORD));
    const RunOutcome inBlocks = outcomeOf(other, runTioconv(other.path(), IN_BLOCKS));
    EXPECT_EQ(recordByRecord.run.status, 0) << recordByRecord.run.err;
    expectSameOutcome(recordByRecord, inBlocks);
  }
}

TEST(BufferedFailures, FullDeviceStopsWithTheSameFailureAndRecords) {
  for (const char* unit : {"FORT12", "FORT14"}) {
    SCOPED_TRACE(unit);
    RunOutcome outcomes[2];
    for (int blocks = 0; blocks < 2; ++blocks) {
      TempDir dir;
      writeSmallRun(dir, 300, 0);
      std::map<std::string, std::string> env = blocks ? IN_BLOCKS : RECORD_BY_RECORD;
      env[unit] = "/dev/full";
      outcomes[blocks] = outcomeOf(dir, runTioconv(dir.path(), env));
      EXPECT_TRUE(outcomes[blocks].control == framed(controlRecord({}))) << "control record changed";
    }
    EXPECT_EQ(outcomes[0].run.status, 38);
    EXPECT_EQ(outcomes[0].run.err, std::string("tioconv: No space left on device\n"
                                               "tioconv: severe (38): error during write, unit ") +
                                       (unit[5] == '2' ? "12" : "14") + ", file /dev/full\n");
    expectSameOutcome(outcomes[0], outcomes[1]);
  }
}

// A file-size limit lets a block go out in part: the files must still end
// on the record where record-by-record writing stops, whichever unit it hits.
TEST(BufferedFailures, FileSizeLimitLeavesTheSameWholeRecords) {
  struct Case {
    const char* name;
    int32_t linout;
    size_t compactPrefill;  // records already in unit 12
    int skipped;            // records at the start with a bad isotope code
    int lines = 600;
    int32_t step = 10;
  };
  const Case cases[] = {
      {"unit 14 reaches the limit first", 0, 0, 0},
      {"unit 12 reaches the limit first", 0, 253, 0},
      {"no full records", -1, 0, 0},
      // 120 KB of compact records: written straight from the batch.
      {"no full records, a long run", -1, 0, 0, 3000, 1},
      // The warnings come before the limit; the summary warning never does.
      {"records skipped with warnings first", 0, 0, 12},
  };
  const std::string limited = std::string("ulimit -f 20 && exec ") + TIOCONV_BINARY;  // 10240 bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome outcomes[2];
    for (int blocks = 0; blocks < 2; ++blocks) {
      TempDir dir;
      writeSmallRun(dir, c.lines, c.linout, static_cast<int32_t>(c.compactPrefill), c.step);
      Bytes prefill;
      for (size_t i = 0; i < c.compactPrefill; ++i) {
        const Bytes record = framed(Bytes(32, 0x55));
        prefill.insert(prefill.end(), record.begin(), record.end());
      }
      writeFile(dir.file("fort.12"), prefill);
      Bytes list = readFile(dir.file("fort.11"));
      for (int i = 0; i < c.skipped; ++i) list[16 * static_cast<size_t>(i) + 4] = 1;  // ISOCODE 8704
      writeFile(dir.file("fort.11"), list);
      outcomes[blocks] =
          outcomeOf(dir, runProgram({"/bin/sh", "-c", limited}, dir.path(), blocks ? IN_BLOCKS : RECORD_BY_RECORD));
    }
    EXPECT_EQ(outcomes[0].run.status, 38) << outcomes[0].run.err;
    expectSameOutcome(outcomes[0], outcomes[1]);
  }
}

// SIGTERM in the middle of a large block-buffered conversion: the records
// held in memory go out whole before the signal ends the run, and the files
// are exactly the beginning of what a complete run writes. A stop that lands
// in a handover finds nothing pending once it is done; such a stop cannot
// show pending records written, so the run is repeated until one does.
TEST(BufferedSignals, TerminationMidRunWritesPendingRecordsWholeAndOnce) {
  const std::vector<std::string> options = {"--lines", "1000000", "--window", "400:800"};
  TempDir complete;
  generate(complete, options);
  ASSERT_EQ(runTioconv(complete.path(), IN_BLOCKS).status, 0);
  const Bytes allCompact = readFile(complete.file("fort.12"));
  const Bytes allFull = readFile(complete.file("fort.14"));

  bool pendingSeenWritten = false;
  for (int attempt = 0; attempt < 12 && !pendingSeenWritten; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    TempDir stopped;
    generate(stopped, options);
    const Bytes control = readFile(stopped.file("fort.93"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(stopped.path().c_str()) != 0) _exit(127);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) _exit(127);
      for (const char* unit : {"FORT11", "FORT12", "FORT14", "FORT48", "FORT93"}) unsetenv(unit);
      setenv("FORTBUFFERED", "1", 1);
      execl(TIOCONV_BINARY, TIOCONV_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mid-run: at least two blocks of full records are in the file.
    struct stat info {};
    for (int i = 0; i < 10000; ++i) {
      if (stat(stopped.file("fort.14").c_str(), &info) == 0 && info.st_size > 2 * (1 << 20)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 9 * attempt));
    kill(pid, SIGSTOP);
    stat(stopped.file("fort.12").c_str(), &info);
    const off_t compactBeforeSignal = info.st_size;
    stat(stopped.file("fort.14").c_str(), &info);
    const off_t fullBeforeSignal = info.st_size;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal; make it longer";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    const Bytes compact = readFile(stopped.file("fort.12"));
    const Bytes full = readFile(stopped.file("fort.14"));
    const WholeRecords compactWhole = wholeRecords(compact, 12);
    const WholeRecords fullWhole = wholeRecords(full, 14);
    ASSERT_EQ(compactWhole.damage, "");
    ASSERT_EQ(fullWhole.damage, "");
    const size_t compactRecords = compactWhole.count;
    const size_t fullRecords = fullWhole.count;
    EXPECT_GE(compact.size(), static_cast<size_t>(compactBeforeSignal));
    EXPECT_GE(full.size(), static_cast<size_t>(fullBeforeSignal));
    pendingSeenWritten = compact.size() > static_cast<size_t>(compactBeforeSignal) ||
                         full.size() > static_cast<size_t>(fullBeforeSignal);
    EXPECT_LT(full.size(), allFull.size()) << "the run was not stopped mid-way";
    // Whatever was pending went out: the full record of a line follows its
    // compact record, so the counts differ by one at most.
    EXPECT_TRUE(compactRecords == fullRecords || compactRecords == fullRecords + 1)
        << compactRecords << " compact, " << fullRecords << " full";
    // Every record once, in order: the files are the start of the complete run's.
    EXPECT_TRUE(std::equal(compact.begin(), compact.end(), allCompact.begin()));
    EXPECT_TRUE(std::equal(full.begin(), full.end(), allFull.begin()));
    EXPECT_TRUE(readFile(stopped.file("fort.93")) == control) << "control record changed";
  }
  EXPECT_TRUE(pendingSeenWritten) << "no stop found records pending in memory";
}
