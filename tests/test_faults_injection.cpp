// Every system call a run makes, made to fail in turn through the fault
// door (os/faultdoor.h): refused, short, taking nothing, interrupted, or
// with a signal raised inside it. A fault that does not end the process is
// tried on a run made in this process (runToStatus, as runProgram makes it,
// through a fault door armed from code); a signal, on a run of
// tioconv-faults. After each run:
// no hang; status 0 with exactly the files of an undisturbed run, or a
// failure that left whole records only, the earlier records untouched, the
// control record as it was (unless the rerun journal holds the commit), and
// a plain rerun that ends exactly as an undisturbed run.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "os/faultdoor.h"
#include "run/run.h"
#include "run/signals.h"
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

// Whether a fault of this kind leaves the process to its end: a signal
// ends it, so it is tried on a run of its own process.
bool endsTheProcess(const std::string& kind) { return kind.rfind("SIG", 0) == 0; }

// The fault door of a run inside this process, showing the run an
// environment of its own: every unit's file by its FORTn, so that runs in
// several directories go side by side without a working directory each.
class InProcessDoor : public tio::FaultDoor {
 public:
  explicit InProcessDoor(std::map<std::string, std::string> environment) : environment_(std::move(environment)) {}
  const char* environmentValue(const char* name) const override {
    const auto found = environment_.find(name);
    return found == environment_.end() ? nullptr : found->second.c_str();
  }

 private:
  std::map<std::string, std::string> environment_;
};

// One run through `door` in this process, as runProgram makes it, its
// report and diagnostics in files of `dir` opened through the door for
// standard output and error. The run holds its signals from its commit on:
// the thread's mask is as before after it.
RunResult runInProcess(const TempDir& dir, InProcessDoor& door) {
  const auto capture = [&](const char* name, int channel) {
    return static_cast<int>(door.openFile(dir.file(name), tio::OpenMode::CreateOrEmpty, channel).value);
  };
  const int out = capture("stdout", tio::CHANNEL_STANDARD_OUTPUT);
  const int err = capture("stderr", tio::CHANNEL_STANDARD_ERROR);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  RunResult result;
  {
    tio::Console console(door, out, err);
    tio::RunSignals signals(console);
    result.status = tio::runToStatus(door, console, signals, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // Closed around the door: its counts are the run's alone.
  close(out);
  close(err);
  const Bytes outBytes = readFile(dir.file("stdout"));
  const Bytes errBytes = readFile(dir.file("stderr"));
  result.out.assign(outBytes.begin(), outBytes.end());
  result.err.assign(errBytes.begin(), errBytes.end());
  return result;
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

  // One run in dir (prepared) in this process, through a fault door armed
  // with `fault` (none when empty).
  RunResult runHereWith(const TempDir& dir, const std::string& fault) const {
    std::map<std::string, std::string> env = environment();
    for (const int unit : {11, 12, 14, 93}) {
      const std::string name = "fort." + std::to_string(unit);
      env["FORT" + std::to_string(unit)] = dir.file(name);
    }
    InProcessDoor door(env);
    if (!fault.empty()) door.arm(*tio::faultPlanOf(fault));
    return runInProcess(dir, door);
  }

  // One run in dir (prepared) with the fault.
  RunResult runWith(const TempDir& dir, const std::string& fault, long long fileSizeLimit = -1) const {
    std::map<std::string, std::string> env = environment();
    env["TIOCONV_FAULT"] = fault;
    ChildSetup setup = faultsProgram();
    setup.fileSizeLimit = fileSizeLimit;
    return runTioconvWith(dir.path(), setup, env);
  }

  // What is wrong with a plain rerun in dir: it must end exactly as the
  // undisturbed run.
  Problems rerunProblems(const TempDir& dir, bool inProcess = false) const {
    Problems problems;
    const RunResult rerun = inProcess ? runHereWith(dir, "") : runTioconvWith(dir.path(), {}, environment());
    if (rerun.status != 0) problems.push_back("the rerun ended " + std::to_string(rerun.status) + ": " + rerun.err);
    differencesFromUndisturbed(dir, "the rerun", &problems);
    return problems;
  }

  // What is wrong after one run with the fault in `dir` (prepared): a
  // fault that does not end the process on a run in this process, one that
  // does on a run of tioconv-faults. A failed run wants a rerun, which
  // rerunProblems judges: *rerun says so.
  Problems tryFault(const TempDir& dir, const std::string& fault, const std::string& kind, const std::string& call,
                    bool* rerun) const {
    Problems problems;
    auto expect = [&problems](bool holds, const std::string& what) {
      if (!holds) problems.push_back(what);
    };
    *rerun = false;
    const Bytes controlBefore = readFile(dir.file("fort.93"));
    const RunResult run = endsTheProcess(kind) ? runWith(dir, fault) : runHereWith(dir, fault);
    expect(run.status != 128 + 9, "hangs");
    const bool retried = kind == "eintr" || kind == "short";
    if (run.status == 0) {
      differencesFromUndisturbed(dir, "status 0", &problems);
      // A retried call changes nothing at all.
      expect(!retried || run.out == undisturbed_.out, "the report differs from the undisturbed run's");
      expect(!fileExists(dir.file("fort.93-journal")), "the rerun journal is left after status 0");
      return problems;
    }
    expect(!retried, "a retried call failed the run: " + run.err);
    const Bytes compact = readFile(dir.file("fort.12"));
    const Bytes earlier = earlierCompactRecords(EARLIER_RECORDS);
    expect(compact.size() >= earlier.size() && std::equal(earlier.begin(), earlier.end(), compact.begin()),
           "earlier records changed");
    // Only a refused cut-back may leave a piece of a record behind; the
    // rerun below takes it away.
    if (call != "truncate") {
      for (const int unit : {12, 14}) {
        const std::string damage = wholeRecords(readFile(dir.file("fort." + std::to_string(unit))), unit).damage;
        expect(damage.empty(), "unit " + std::to_string(unit) + ": " + damage);
      }
    }
    expect(readFile(dir.file("fort.93")) == controlBefore || fileExists(dir.file("fort.93-journal")),
           "the control record changed in a failed run without a journal to undo it");
    *rerun = true;
    return problems;
  }

  // Every kind of fault on every call of the undisturbed run, each in a
  // directory of its own and several at once (checkInParallel); the number
  // of calls and of faults tried, and each fault that found something wrong
  // with what it found.
  struct Tried {
    int calls = 0;
    int faults = 0;
    std::vector<std::string> found;
  };
  Tried tryEveryCall() const {
    struct Case {
      std::string fault, kind, call;
    };
    std::vector<Case> cases;
    Tried tried;
    for (const CallCount& c : undisturbed_.calls) {
      tried.calls += c.count;
      for (int n = 1; n <= c.count; ++n) {
        for (const std::string& kind : kindsFor(c.call)) {
          cases.push_back({c.call + ":" + c.channel + ":" + std::to_string(n) + ":" + kind, kind, c.call});
        }
      }
    }
    // Each case in a directory of its own, kept to its rerun. Never a run in
    // this process while children are started: a child forked while such a
    // run holds a unit would hold its lock from the fork to its exec. So the
    // runs of tioconv-faults go on their own, and every rerun (a plain run)
    // is made in this process after them.
    std::vector<std::unique_ptr<TempDir>> dirs(cases.size());
    std::vector<char> rerun(cases.size(), 0);
    const auto faulted = [&](size_t i) {
      dirs[i] = std::make_unique<TempDir>();
      prepare(*dirs[i]);
      bool wanted = false;
      Problems found = tryFault(*dirs[i], cases[i].fault, cases[i].kind, cases[i].call, &wanted);
      rerun[i] = wanted ? 1 : 0;
      return found;
    };
    std::vector<size_t> apart;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (endsTheProcess(cases[i].kind)) apart.push_back(i);
    }
    std::vector<Problems> problems(cases.size());
    const std::vector<Problems> ofApart = checkInParallel(apart.size(), [&](size_t k) { return faulted(apart[k]); });
    for (size_t k = 0; k < apart.size(); ++k) problems[apart[k]] = ofApart[k];
    const std::vector<Problems> ofHere = checkInParallel(cases.size(), [&](size_t i) {
      Problems found = endsTheProcess(cases[i].kind) ? Problems{} : faulted(i);
      if (rerun[i] != 0) {
        const Problems again = rerunProblems(*dirs[i], true);
        found.insert(found.end(), again.begin(), again.end());
      }
      dirs[i].reset();
      return found;
    });
    for (size_t i = 0; i < cases.size(); ++i) problems[i].insert(problems[i].end(), ofHere[i].begin(), ofHere[i].end());
    tried.faults = static_cast<int>(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string text;
      for (const std::string& p : problems[i]) text += (text.empty() ? "" : "; ") + p;
      if (!text.empty()) tried.found.push_back(cases[i].fault + ": " + text);
    }
    return tried;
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
  void differencesFromUndisturbed(const TempDir& dir, const std::string& what, Problems* problems) const {
    const std::string mode = buffered_ ? ", FORTBUFFERED=1" : ", record by record";
    if (readFile(dir.file("fort.12")) != undisturbed_.compact) problems->push_back(what + mode + ": unit 12 differs");
    if (readFile(dir.file("fort.14")) != undisturbed_.full) problems->push_back(what + mode + ": unit 14 differs");
    if (readFile(dir.file("fort.93")) != undisturbed_.control) problems->push_back(what + mode + ": unit 93 differs");
  }

  bool buffered_;
  TempDir tables_;
  Undisturbed undisturbed_;
};

void loopOverEveryCall(bool buffered) {
  const FaultLoop loop(buffered);
  ASSERT_FALSE(loop.undisturbed().calls.empty());
  const FaultLoop::Tried tried = loop.tryEveryCall();
  std::string list;
  for (const std::string& fault : tried.found) list += "\n  " + fault;
  EXPECT_TRUE(tried.found.empty()) << tried.found.size() << " faults found something wrong:" << list;
  std::printf("fault injection (%s): %d system calls of an undisturbed run, %d faults tried, %zu found a fault\n",
              buffered ? "FORTBUFFERED=1" : "record by record", tried.calls, tried.faults, tried.found.size());
}

}  // namespace

TEST(FaultInjection, EveryCallRecordByRecord) { loopOverEveryCall(false); }

TEST(FaultInjection, EveryCallInBlocks) { loopOverEveryCall(true); }

namespace {

// The refusals that once slipped through, each where it happens, in one
// mode: never status 0, never a spin, the units in step.
void expectEveryRefusalFails(bool buffered) {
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
      EXPECT_EQ(loop.rerunProblems(dir), Problems{});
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
        EXPECT_EQ(loop.rerunProblems(dir), Problems{});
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
    EXPECT_EQ(loop.rerunProblems(dir), Problems{});
  }
}

}  // namespace

TEST(FaultInjection, EveryRefusalIsAFailure) {
  // Both modes at once, each in directories of its own.
  std::future<void> inBlocks = std::async(std::launch::async, expectEveryRefusalFails, true);
  expectEveryRefusalFails(false);
  inBlocks.get();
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

namespace {

// The descriptors this process holds open.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace

// Runs made in one process, as the EveryCall loops make hundreds of them,
// close everything they open: a finished run, one stopped after its journal
// was written, and the rerun that undoes it. A run that left its journal's
// descriptor open once took the loops to the process's limit, where a
// rerun's journal could no longer be made (38, "Too many open files").
TEST(FaultInjection, ARunInThisProcessLeavesNoDescriptorOpen) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "FORTBUFFERED=1" : "record by record");
    const FaultLoop loop(buffered);
    const size_t before = openDescriptors();
    {
      TempDir dir;
      FaultLoop::prepare(dir);
      EXPECT_EQ(loop.runHereWith(dir, "").status, 0);
      EXPECT_EQ(openDescriptors(), before) << "after a finished run";
    }
    {
      TempDir dir;
      FaultLoop::prepare(dir);
      EXPECT_EQ(loop.runHereWith(dir, "write:12:2+:EIO").status, 38);
      ASSERT_TRUE(fileExists(dir.file("fort.93-journal")));
      EXPECT_EQ(openDescriptors(), before) << "after a run stopped with its journal written";
      EXPECT_EQ(loop.rerunProblems(dir, true), Problems{});
      EXPECT_EQ(openDescriptors(), before) << "after the rerun that undid it";
    }
  }
}
