// Block-buffered mode (FORTBUFFERED): the setting's values, and the same
// files, report and status as record by record. How both modes stop on a
// refused write is in test_writefailures, on a signal in test_signals.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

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

// The worked example line, repeated at wavelengths 10 codes apart from
// inside the window on (400 lines fit).
void writeSmallRun(const TempDir& dir, int lines) {
  writeUnitFiles(dir, packedList(lines, 12429219, 10), {});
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
                        {"On", true},     {" 1", true},     {"yes  ", true}, {"  off ", false}, {"   ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : std::string("\"") + c.value + "\"");
    TempDir dir;
    writeSmallRun(dir, LINES);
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

  for (const char* refused : {"2", "onn", "of", "\t1", "yes please", "-1"}) {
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
