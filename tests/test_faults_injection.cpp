// Every system call a run makes, made to fail in turn through the door's
// fault hook (tioconv-faults, os/systemfaults.h): refused, short, taking
// nothing, interrupted, or with a signal raised inside it. After each run:
// no hang; status 0 with exactly the files of an undisturbed run, or a
// failure that left whole records only, the earlier records untouched, the
// control record as it was (unless the rerun journal holds the commit), and
// a plain rerun that ends exactly as an undisturbed run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr double WLCODESTEP = 4.999998750699306e-7;
constexpr int EARLIER_RECORDS = 3;
constexpr int LINES = 6;

// The wide window (testkit), counting the earlier records of unit 12.
ControlFields windowAfterEarlierRecords() {
  ControlFields control = wideWindow();
  control.NLINES = EARLIER_RECORDS;
  return control;
}

struct CallCount {
  std::string call;
  std::string channel;
  int count;
};

struct Undisturbed {
  Bytes compact;
  Bytes full;
  Bytes control;
  std::string out;
  std::vector<CallCount> calls;
};

// The kinds of fault tried on each call: transfers can also be short or
// take nothing.
std::vector<std::string> kindsFor(const std::string& call) {
  std::vector<std::string> kinds = {"EIO", "eintr", "SIGTERM"};
  if (call == "read" || call == "readat" || call == "write") {
    kinds.insert(kinds.end(), {"short", "zero"});
  }
  if (call == "write") kinds.push_back("ENOSPC");
  return kinds;
}

class FaultLoop {
 public:
  explicit FaultLoop(bool buffered) : buffered_(buffered) {
    writeZeroLevelTables(tables_.file("fort.48"));
    TempDir dir;
    prepare(dir);
    std::map<std::string, std::string> env = environment();
    env["TIOCONV_FAULT_COUNTS"] = dir.file("counts");
    const RunResult run = runTioconvWith(dir.path(), faultsProgram(), env);
    EXPECT_EQ(run.status, 0) << run.err;
    undisturbed_ = {readFile(dir.file("fort.12")), readFile(dir.file("fort.14")), readFile(dir.file("fort.93")),
                    run.out, {}};
    std::ifstream counts(dir.file("counts"));
    for (CallCount c; counts >> c.call >> c.channel >> c.count;) {
      if (c.count > 0) undisturbed_.calls.push_back(c);
    }
  }

  const Undisturbed& undisturbed() const { return undisturbed_; }

  int callsOf(const std::string& call, const std::string& channel) const {
    for (const CallCount& c : undisturbed_.calls) {
      if (c.call == call && c.channel == channel) return c.count;
    }
    return 0;
  }

  // One run in dir (prepared) with the fault.
  RunResult runWith(const TempDir& dir, const std::string& fault, long long fileSizeLimit = -1) const {
    std::map<std::string, std::string> env = environment();
    env["TIOCONV_FAULT"] = fault;
    ChildSetup setup = faultsProgram();
    setup.fileSizeLimit = fileSizeLimit;
    return runTioconvWith(dir.path(), setup, env);
  }

  // A plain rerun in dir ends exactly as the undisturbed run.
  void expectRerunUndisturbed(const TempDir& dir) const {
    const RunResult rerun = runTioconvWith(dir.path(), {}, environment());
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    expectUndisturbed(dir, "the rerun");
  }

  // One run with the fault; false when a check failed.
  bool tryFault(const std::string& fault, const std::string& kind, const std::string& call) {
    SCOPED_TRACE(fault + (buffered_ ? ", FORTBUFFERED=1" : ", record by record"));
    TempDir dir;
    prepare(dir);
    const Bytes controlBefore = readFile(dir.file("fort.93"));
    std::map<std::string, std::string> env = environment();
    env["TIOCONV_FAULT"] = fault;
    const RunResult run = runTioconvWith(dir.path(), faultsProgram(), env);
    const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    EXPECT_NE(run.status, 128 + 9) << "hangs";
    if (run.status == 0) {
      expectUndisturbed(dir, "status 0");
      // A retried call changes nothing at all.
      if (kind == "eintr" || kind == "short") {
        EXPECT_EQ(run.out, undisturbed_.out);
      }
      EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
    } else {
      if (kind == "eintr" || kind == "short") {
        ADD_FAILURE() << "a retried call failed the run: " << run.err;
      }
      const Bytes compact = readFile(dir.file("fort.12"));
      const Bytes earlier = earlierCompactRecords(EARLIER_RECORDS);
      EXPECT_TRUE(compact.size() >= earlier.size() && Bytes(compact.begin(), compact.begin() + static_cast<long>(earlier.size())) == earlier)
          << "earlier records changed";
      // Only a refused cut-back may leave a piece of a record behind; the
      // rerun below takes it away.
      if (call != "truncate") {
        EXPECT_EQ(wholeRecords(compact, 12).damage, "");
        EXPECT_EQ(wholeRecords(readFile(dir.file("fort.14")), 14).damage, "");
      }
      EXPECT_TRUE(readFile(dir.file("fort.93")) == controlBefore || fileExists(dir.file("fort.93-journal")))
          << "the control record changed in a failed run without a journal to undo it";
      const RunResult rerun = runTioconvWith(dir.path(), {}, environment());
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      expectUndisturbed(dir, "the rerun");
    }
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failuresBefore;
  }

  // Every call of the undisturbed run, every kind: the number of faults
  // tried, and the faults that found something wrong.
  int tryEveryCall(int* calls, std::vector<std::string>* found) {
    int faults = 0;
    for (const CallCount& c : undisturbed_.calls) {
      *calls += c.count;
      for (int n = 1; n <= c.count; ++n) {
        for (const std::string& kind : kindsFor(c.call)) {
          const std::string fault = c.call + ":" + c.channel + ":" + std::to_string(n) + ":" + kind;
          ++faults;
          if (!tryFault(fault, kind, c.call)) found->push_back(fault);
        }
      }
    }
    return faults;
  }

 private:
  static ChildSetup faultsProgram() {
    ChildSetup setup;
    setup.program = TIOCONV_FAULTS_BINARY;
    setup.timeoutSeconds = 20;
    return setup;
  }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = {{"FORT48", tables_.file("fort.48")}};
    if (buffered_) env.emplace("FORTBUFFERED", "1");
    return env;
  }


 public:
  static void prepare(const TempDir& dir) {
    const Bytes list = packedList(LINES, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1);
    writeFile(dir.file("fort.11"), list);
    writeFile(dir.file("fort.12"), earlierCompactRecords(EARLIER_RECORDS));
    writeFile(dir.file("fort.14"), {});
    writeFile(dir.file("fort.93"), framed(controlRecord(windowAfterEarlierRecords())));
  }


 private:
  void expectUndisturbed(const TempDir& dir, const char* what) const {
    EXPECT_TRUE(readFile(dir.file("fort.12")) == undisturbed_.compact) << what << ": unit 12 differs";
    EXPECT_TRUE(readFile(dir.file("fort.14")) == undisturbed_.full) << what << ": unit 14 differs";
    EXPECT_TRUE(readFile(dir.file("fort.93")) == undisturbed_.control) << what << ": unit 93 differs";
  }

  bool buffered_;
  TempDir tables_;
  Undisturbed undisturbed_;
};

void loopOverEveryCall(bool buffered) {
  FaultLoop loop(buffered);
  ASSERT_FALSE(loop.undisturbed().calls.empty());
  int calls = 0;
  std::vector<std::string> found;
  const int faults = loop.tryEveryCall(&calls, &found);
  std::string list;
  for (const std::string& fault : found) list += " " + fault;
  EXPECT_TRUE(found.empty()) << found.size() << " faults found something wrong:" << list;
  std::printf("fault injection (%s): %d system calls of an undisturbed run, %d faults tried, %zu found a fault\n",
              buffered ? "FORTBUFFERED=1" : "record by record", calls, faults, found.size());
}

}  // namespace

TEST(FaultInjection, EveryCallRecordByRecord) { loopOverEveryCall(false); }

TEST(FaultInjection, EveryCallInBlocks) { loopOverEveryCall(true); }

// The refusals that once slipped through, each where it happens: never
// status 0, never a spin, the units in step.
TEST(FaultInjection, EveryRefusalIsAFailure) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "FORTBUFFERED=1" : "record by record");
    const FaultLoop loop(buffered);
    {
      SCOPED_TRACE("lseek to the end refused when unit 12 is opened: never written from offset 0");
      TempDir dir;
      FaultLoop::prepare(dir);
      EXPECT_EQ(loop.runWith(dir, "position:12:1:EIO").status, 30);
      EXPECT_EQ(readFile(dir.file("fort.12")), earlierCompactRecords(EARLIER_RECORDS));
    }
    {
      SCOPED_TRACE("any fstat of unit 12 refused, unit 12 ending in a cut record: the tail check is never skipped");
      for (int n = 1; n <= loop.callsOf("length", "12"); ++n) {
        TempDir dir;
        FaultLoop::prepare(dir);
        Bytes cut = earlierCompactRecords(EARLIER_RECORDS);
        cut.resize(cut.size() - 10);
        writeFile(dir.file("fort.12"), cut);
        EXPECT_NE(loop.runWith(dir, "length:12:" + std::to_string(n) + ":EIO").status, 0) << "fstat " << n;
        EXPECT_EQ(readFile(dir.file("fort.12")), cut);
      }
    }
    {
      SCOPED_TRACE("write() taking 0 bytes: 38, no spin");
      TempDir dir;
      FaultLoop::prepare(dir);
      const RunResult run = loop.runWith(dir, "write:12:1+:zero");
      EXPECT_EQ(run.status, 38);
      EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
    }
    {
      SCOPED_TRACE("a line-list read taking part of a record, then EIO: 39, never zeros");
      for (int n = 1; n <= loop.callsOf("readat", "11"); ++n) {
        TempDir dir;
        FaultLoop::prepare(dir);
        EXPECT_EQ(loop.runWith(dir, "readat:11:" + std::to_string(n) + ":short-EIO").status, 39) << "read " << n;
        loop.expectRerunUndisturbed(dir);
      }
    }
    {
      SCOPED_TRACE("one passing EIO on any write of a line record or block: 38, never 0");
      for (const char* unit : {"12", "14"}) {
        for (int n = 1; n <= loop.callsOf("write", unit); ++n) {
          TempDir dir;
          FaultLoop::prepare(dir);
          const std::string fault = std::string("write:") + unit + ":" + std::to_string(n) + ":EIO";
          EXPECT_EQ(loop.runWith(dir, fault).status, 38) << fault;
          loop.expectRerunUndisturbed(dir);
        }
      }
    }
    {
      SCOPED_TRACE("a write cut at a size limit whose cut-back is refused: unit 14 never ahead of unit 12");
      TempDir dir;
      FaultLoop::prepare(dir);
      // Unit 12 ends at 360 bytes; unit 14 is cut in its fifth record.
      EXPECT_EQ(loop.runWith(dir, "truncate:14:1+:EIO", 1000).status, 38);
      const size_t compact = wholeRecords(readFile(dir.file("fort.12")), 12).count - EARLIER_RECORDS;
      const size_t full = wholeRecords(readFile(dir.file("fort.14")), 14).count;
      EXPECT_LE(full, compact);
      loop.expectRerunUndisturbed(dir);
    }
  }
}

// A unit that is the same open file as standard output or standard error
// stops with 30, whatever the file: here a pipe, which the report lines
// would have been mixed into.
TEST(FaultInjection, UnitOnStandardOutputPipeStops) {
  TempDir dir;
  FaultLoop::prepare(dir);
  writeZeroLevelTables(dir.file("fort.48"));
  const RunResult run = runTioconv(dir.path(), {{"FORT12", "/dev/stdout"}});
  EXPECT_EQ(run.status, 30);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("same file as standard output"), std::string::npos) << run.err;
}
