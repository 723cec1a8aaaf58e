// A signal during a run, record by record and block-buffered: the signal
// ends the run by itself, the records pending in memory go out whole first,
// units 12 and 14 hold exactly the first records an undisturbed run writes,
// each once, and the control record is as it was. A signal that comes once
// the control record counts the lines ends nothing. (What a rerun makes of
// a stopped run is in test_reruns.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testkit.h"
#include "units/linereader.h"
#include "units/linewriter.h"

using namespace testkit;

namespace {

constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;

Bytes prefix(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)); }

// Units 12 and 14 of a stopped run in dir: whole records only, unit 14 as
// long as unit 12 or one record shorter, both the first records an
// undisturbed run writes, each once. The number of compact records.
size_t expectFirstRecordsOfAnUndisturbedRun(const TempDir& dir) {
  const Bytes compact = readFile(dir.file("fort.12"));
  const Bytes full = readFile(dir.file("fort.14"));
  const WholeRecords compactWhole = wholeRecords(compact, 12);
  const WholeRecords fullWhole = wholeRecords(full, 14);
  EXPECT_EQ(compactWhole.damage, "") << "a damaged compact record";
  EXPECT_EQ(fullWhole.damage, "") << "a damaged full record";
  const size_t compactRecords = compactWhole.count;
  const size_t fullRecords = fullWhole.count;
  // The full record of a line follows its compact record.
  EXPECT_TRUE(fullRecords == compactRecords || fullRecords + 1 == compactRecords)
      << compactRecords << " compact, " << fullRecords << " full";
  TempDir reference;
  writeUnitFiles(reference, wideWindowList(static_cast<int>(compactRecords)), wideWindow());
  EXPECT_EQ(runTioconv(reference.path()).status, 0);
  EXPECT_TRUE(compact == readFile(reference.file("fort.12"))) << "records lost, doubled or changed in unit 12";
  const Bytes referenceFull = readFile(reference.file("fort.14"));
  EXPECT_TRUE(full.size() <= referenceFull.size() && full == prefix(referenceFull, full.size()))
      << "records lost, doubled or changed in unit 14";
  return compactRecords;
}

// A thread of the run other than its main thread.
int workerThreadOf(int pid) {
  int worker = -1;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const int tid = std::stoi(task.path().filename().string());
    if (tid != pid) worker = tid;
  }
  return worker;
}

// The number of calls `call` made for `channel` in a counts file of
// tioconv-faults (TIOCONV_FAULT_COUNTS).
int callsIn(const std::string& countsFile, const std::string& call, const std::string& channel) {
  std::ifstream counts(countsFile);
  std::string name, of;
  int count = 0;
  while (counts >> name >> of >> count) {
    if (name == call && of == channel) return count;
  }
  return 0;
}

}  // namespace

TEST(Signals, ASignalMidRunKeepsWholeRecordsOnceAndTheOldControlRecord) {
  enum class Target { Process, WorkerThread };
  struct Case {
    const char* what;
    bool buffered;
    int signal;
    int lines;
    int heldAtWrite;  // the write of unit 12 the run is held in when the signal goes
    Target target = Target::Process;
  };
  // The fault door holds the run (SIGSTOP) inside a write of unit 12, before
  // the write is made; the signal goes, and the run goes on: it meets the
  // signal inside that write, as a signal sent while the run writes would.
  const Case cases[] = {
      {"record by record, SIGINT", false, SIGINT, 300000, 20000},
      {"record by record, SIGTERM", false, SIGTERM, 300000, 20000},
      {"block-buffered, SIGTERM", true, SIGTERM, 1000000, 3},
      {"block-buffered, SIGINT", true, SIGINT, 1000000, 3},
      // Every other catchable terminating signal is handled alike.
      {"block-buffered, SIGUSR1", true, SIGUSR1, 1000000, 3},
      {"block-buffered, SIGXCPU", true, SIGXCPU, 1000000, 3},
      {"block-buffered, SIGQUIT", true, SIGQUIT, 1000000, 3},
      {"block-buffered, SIGRTMIN", true, SIGRTMIN, 1000000, 3},
      // Sent to one worker thread alone (tgkill): passed on to the main
      // thread, which hands the pending records over whole. Blocked in the
      // worker, it was lost, and the run ended with 0. Only the
      // block-buffered mode converts in threads. Last: on one processor
      // there are none, and the test ends there.
      {"block-buffered, SIGTERM to a worker thread", true, SIGTERM, 1000000, 3, Target::WorkerThread},
      {"block-buffered, SIGUSR1 to a worker thread", true, SIGUSR1, 1000000, 3, Target::WorkerThread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.target == Target::WorkerThread && std::thread::hardware_concurrency() < 2) {
      GTEST_SKIP() << "no worker threads on one processor: the signals to a worker thread are left out";
    }
    TempDir dir;
    writeUnitFiles(dir, wideWindowList(c.lines), wideWindow());
    const Bytes control = readFile(dir.file("fort.93"));
    std::map<std::string, std::string> env = {{"TIOCONV_FAULT", "write:12:" + std::to_string(c.heldAtWrite) + ":SIGSTOP"}};
    if (c.buffered) env.emplace("FORTBUFFERED", "1");  // not env[...] = "1": a false -Wrestrict of g++ 12 -O3

    BackgroundRun run(dir.path(), env, {.timeoutSeconds = 300, .program = TIOCONV_FAULTS_BINARY});
    ASSERT_TRUE(run.waitUntilStopped()) << "the run ended before the write it is held in; make it longer";
    if (c.target == Target::Process) {
      run.sendSignal(c.signal);
    } else {
      const int worker = workerThreadOf(run.pid());
      ASSERT_GT(worker, 0) << "no worker thread";
      ASSERT_EQ(syscall(SYS_tgkill, run.pid(), worker, c.signal), 0);
    }
    run.sendSignal(SIGCONT);
    const RunResult stopped = run.wait();
    EXPECT_EQ(stopped.status, 128 + c.signal);
    EXPECT_EQ(withoutAirWarning(stopped.err), stoppedBySignal(c.signal));

    EXPECT_LT(expectFirstRecordsOfAnUndisturbedRun(dir), static_cast<size_t>(c.lines))
        << "the run was not stopped mid-way";
    EXPECT_EQ(readFile(dir.file("fort.93")), control);
  }
}

// A signal raised inside the last read of the line list, made when the run
// has appended every line of the window (tioconv-faults). When the first
// record beyond the window ends a block of the list, the record after it is
// read on its own, to see that the list goes on sorted. In block mode the
// last lines of the window wait in the blocks then: they follow a skipped
// record, and are too few to go to the system straight from their batch.
// The handler hands them over, so the stopped run leaves exactly the line
// records of a complete run, and its control record as it was.
TEST(Signals, ASignalInsideALineListReadWritesThePendingRecordsWholeAndOnce) {
  constexpr int PENDING_LINES = 99;
  static_assert(PENDING_LINES * (COMPACT_FRAMED + FULL_FRAMED) < tio::DIRECT_RUN_LENGTH,
                "the lines after the skipped record must wait in the blocks");
  // Records 1 .. BLOCK - 1 in the window, the one PENDING_LINES + 1 before
  // the window's end skipped; records BLOCK and BLOCK + 1 beyond it.
  constexpr int BLOCK = static_cast<int>(tio::LINE_BLOCK_RECORDS);
  Bytes list = wideWindowList(BLOCK - 1);
  list[16 * static_cast<size_t>(BLOCK - 2 - PENDING_LINES) + 4] = 1;  // ISOCODE 8705, outside the table
  PackedFields beyond;
  beyond.IWL = static_cast<int32_t>(std::log(801.0) / 4.999998750699306e-7);
  for (int i = 0; i < 2; ++i) {
    const Bytes one = packedLine(beyond);
    list.insert(list.end(), one.begin(), one.end());
  }

  for (const auto& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(mode.empty() ? "record by record" : "block-buffered");
    TempDir complete;
    writeUnitFiles(complete, list, wideWindow());
    std::map<std::string, std::string> env = mode;
    env["TIOCONV_FAULT_COUNTS"] = complete.file("counts");
    const RunResult undisturbed = runTioconvWith(complete.path(), {.program = TIOCONV_FAULTS_BINARY}, env);
    ASSERT_EQ(undisturbed.status, 0) << undisturbed.err;
    const int reads = callsIn(complete.file("counts"), "readat", "11");
    ASSERT_GT(reads, 0);
    ASSERT_EQ(wholeRecords(readFile(complete.file("fort.12")), 12).count, static_cast<size_t>(BLOCK - 2));

    TempDir dir;
    writeUnitFiles(dir, list, wideWindow());
    const Bytes control = readFile(dir.file("fort.93"));
    env = mode;
    env["TIOCONV_FAULT"] = "readat:11:" + std::to_string(reads) + ":SIGTERM";
    const RunResult stopped = runTioconvWith(dir.path(), {.program = TIOCONV_FAULTS_BINARY}, env);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_EQ(withoutAirWarning(stopped.err), "tioconv: warning: record " + std::to_string(BLOCK - 1 - PENDING_LINES) +
                               " skipped: ISOCODE = 8705 outside 8950..8954 by absolute value\n" +
                               stoppedBySignal(SIGTERM));
    EXPECT_TRUE(readFile(dir.file("fort.12")) == readFile(complete.file("fort.12")))
        << "unit 12 is not the complete run's";
    EXPECT_TRUE(readFile(dir.file("fort.14")) == readFile(complete.file("fort.14")))
        << "unit 14 is not the complete run's";
    EXPECT_EQ(readFile(dir.file("fort.93")), control);
  }
}

// A second signal, of the same kind or another, while records are being
// handed over: raised by the fault door inside the write that hands them to
// the system, after the first signal and half the write. The
// write finishes, and the run ends by the first signal: no record cut,
// lost or doubled.
TEST(Signals, ASecondSignalDuringAHandoverCutsNoRecordAndTheFirstEndsTheRun) {
  struct Case {
    const char* what;
    bool buffered;
    const char* first;
    const char* second;
    size_t compactRecords;  // when known: record by record, the write of record 101
  };
  const Case cases[] = {
      {"record by record, SIGTERM twice", false, "SIGTERM", "SIGTERM", 101},
      {"record by record, SIGINT then SIGTERM", false, "SIGINT", "SIGTERM", 101},
      // The first block of unit 12 (after the record handed over before
      // the report's first line): the lines of the first read of the list,
      // about 10 KB.
      {"block-buffered, SIGTERM twice", true, "SIGTERM", "SIGTERM", 0},
      {"block-buffered, SIGTERM then SIGINT", true, "SIGTERM", "SIGINT", 0},
  };
  constexpr int LINES = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeUnitFiles(dir, wideWindowList(LINES), wideWindow());
    const Bytes control = readFile(dir.file("fort.93"));
    // The first write of unit 12 from that offset on.
    const std::string at = std::to_string((c.buffered ? 1 : 100) * COMPACT_FRAMED);
    std::map<std::string, std::string> env = {
        {"TIOCONV_FAULT", "write:12:@" + at + ":" + c.first + "+" + c.second}};
    if (c.buffered) env.emplace("FORTBUFFERED", "1");
    const RunResult stopped = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), env);
    const int first = std::string(c.first) == "SIGTERM" ? SIGTERM : SIGINT;
    EXPECT_EQ(stopped.status, 128 + first);
    EXPECT_EQ(withoutAirWarning(stopped.err), stoppedBySignal(first));
    const size_t compactRecords = expectFirstRecordsOfAnUndisturbedRun(dir);
    if (c.compactRecords != 0) {
      EXPECT_EQ(compactRecords, c.compactRecords);
      EXPECT_EQ(readFile(dir.file("fort.14")).size(), (c.compactRecords - 1) * FULL_FRAMED);
    } else {
      EXPECT_EQ(compactRecords, static_cast<size_t>(tio::FIRST_READ_RECORDS)) << "not the first block";
      EXPECT_LT(compactRecords, static_cast<size_t>(LINES));
    }
    EXPECT_EQ(readFile(dir.file("fort.93")), control);
  }
}

// A signal during the closes, after the control record already counts the
// lines, must not make the run look stopped: a rerun on a 128 + N status
// would convert the window twice. The run ends normally with everything
// written and counted.
TEST(Signals, ASignalAfterTheRewriteLeavesACompleteRunWithStatus0) {
  struct Case {
    const char* what;
    bool buffered;
    const char* signalName;
  };
  const Case cases[] = {
      {"record by record, SIGINT", false, "SIGINT"},
      {"block-buffered, SIGTERM", true, "SIGTERM"},
      {"block-buffered, SIGUSR1", true, "SIGUSR1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeUnitFiles(dir, wideWindowList(100), wideWindow());
    // The signal arrives inside the close of the rewritten control record.
    std::map<std::string, std::string> env = {{"TIOCONV_FAULT", std::string("close:93:1:") + c.signalName}};
    if (c.buffered) env["FORTBUFFERED"] = "1";
    const RunResult run = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutAirWarning(run.err), "");
    EXPECT_EQ(readFile(dir.file("fort.12")).size(), 100 * COMPACT_FRAMED);
    EXPECT_EQ(readFile(dir.file("fort.14")).size(), 100 * FULL_FRAMED);
    EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), 0), 100);
  }
}
