// SIGINT and SIGTERM in the middle of a conversion, record by record and
// block-buffered: the signal ends the run, units 12 and 14 hold exactly the
// first records an undisturbed run writes, whole and each once, and the
// control record is as it was. (SIGTERM block-buffered is in test_buffered.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;
constexpr double WLCODESTEP = 4.999998750699306e-7;

// A window of 400 to 800 nm holds 1.38 million consecutive codes, so every
// line of the list below is converted and every record differs.
ControlFields wideWindow() {
  ControlFields control;
  control.WLBEG = 400.0;
  control.WLEND = 800.0;
  return control;
}
Bytes listOfLines(int count) {
  return packedList(count, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1);
}

off_t sizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

Bytes prefix(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)); }

}  // namespace

TEST(FaultsSignals, InterruptedRunKeepsWholeRecordsOnceAndTheOldControlRecord) {
  struct Case {
    const char* what;
    bool buffered;
    int signal;
    int lines;
    off_t compactBytesFirst;  // unit 12's size when the signal goes
  };
  const Case cases[] = {
      // Not stopped first: a signal left to its default action would cut the
      // write it arrives in, so it must arrive while the run is writing.
      {"record by record, SIGINT", false, SIGINT, 300000, 20000 * COMPACT_FRAMED},
      {"record by record, SIGTERM", false, SIGTERM, 300000, 20000 * COMPACT_FRAMED},
      // Fast enough to end before a signal lands: stopped, signalled, resumed.
      {"block-buffered, SIGINT", true, SIGINT, 1000000, 3 << 20},
      // Every other catchable terminating signal is handled alike.
      {"block-buffered, SIGUSR1", true, SIGUSR1, 1000000, 3 << 20},
      {"block-buffered, SIGXCPU", true, SIGXCPU, 1000000, 3 << 20},
      {"block-buffered, SIGQUIT", true, SIGQUIT, 1000000, 3 << 20},
      {"block-buffered, SIGRTMIN", true, SIGRTMIN, 1000000, 3 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeUnitFiles(dir, listOfLines(c.lines), wideWindow());
    const Bytes control = readFile(dir.file("fort.93"));
    std::map<std::string, std::string> env;
    if (c.buffered) env.emplace("FORTBUFFERED", "1");  // not env[...] = "1": a false -Wrestrict of g++ 12 -O3

    BackgroundRun run(dir.path(), env, {.timeoutSeconds = 300});
    while (!run.finished() && sizeOf(dir.file("fort.12")) < c.compactBytesFirst) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_FALSE(run.finished()) << "the run ended before the signal; make it longer";
    if (c.buffered) run.sendSignal(SIGSTOP);
    run.sendSignal(c.signal);
    if (c.buffered) run.sendSignal(SIGCONT);
    const RunResult stopped = run.wait();
    EXPECT_EQ(stopped.status, 128 + c.signal);
    EXPECT_EQ(stopped.err, "");

    const Bytes compact = readFile(dir.file("fort.12"));
    const Bytes full = readFile(dir.file("fort.14"));
    const WholeRecords compactWhole = wholeRecords(compact, 12);
    const WholeRecords fullWhole = wholeRecords(full, 14);
    ASSERT_EQ(compactWhole.damage, "") << "a damaged compact record";
    ASSERT_EQ(fullWhole.damage, "") << "a damaged full record";
    const size_t compactRecords = compactWhole.count;
    const size_t fullRecords = fullWhole.count;
    ASSERT_LT(compactRecords, static_cast<size_t>(c.lines)) << "the run was not stopped mid-way";
    // The full record of a line follows its compact record.
    EXPECT_TRUE(fullRecords == compactRecords || fullRecords + 1 == compactRecords)
        << compactRecords << " compact, " << fullRecords << " full";
    EXPECT_EQ(readFile(dir.file("fort.93")), control);

    // What an undisturbed run writes for those first lines.
    TempDir reference;
    writeUnitFiles(reference, listOfLines(static_cast<int>(compactRecords)), wideWindow());
    ASSERT_EQ(runTioconv(reference.path()).status, 0);
    EXPECT_TRUE(compact == readFile(reference.file("fort.12"))) << "records lost, doubled or changed in unit 12";
    EXPECT_TRUE(full == prefix(readFile(reference.file("fort.14")), full.size()))
        << "records lost, doubled or changed in unit 14";
  }
}

// A signal during the closes, after the control record already counts the
// lines, must not make the run look stopped: a rerun on a 128 + N status
// would convert the window twice. The run ends normally with everything
// written and counted.
TEST(FaultsSignals, SignalAfterTheRewriteLeavesACompleteRunWithStatus0) {
  struct Case {
    const char* what;
    bool buffered;
    int signal;
  };
  const Case cases[] = {
      {"record by record, SIGINT", false, SIGINT},
      {"block-buffered, SIGTERM", true, SIGTERM},
      {"block-buffered, SIGUSR1", true, SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeUnitFiles(dir, listOfLines(100), wideWindow());
    std::map<std::string, std::string> env = {{"LD_PRELOAD", PRELOAD_CLOSE},
                                              {"TIOCONV_SIGNAL_CLOSE_FILE", dir.file("fort.93")},
                                              {"TIOCONV_SIGNAL_CLOSE_NUMBER", std::to_string(c.signal)}};
    if (c.buffered) env["FORTBUFFERED"] = "1";
    const RunResult run = runTioconv(dir.path(), env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.file("fort.12")).size(), 100 * COMPACT_FRAMED);
    EXPECT_EQ(readFile(dir.file("fort.14")).size(), 100 * FULL_FRAMED);
    EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), 0), 100);
  }
}
