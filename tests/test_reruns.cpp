// The state between runs: a stopped run is undone by the next plain run, a
// control record that does not count unit 12 is refused with the command that
// mends it, and only one run at a time may write the outputs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr double WLCODESTEP = 4.999998750699306e-7;
constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;
constexpr int LINES = 20000;


// Every line of the list in the window; the outputs already hold the records
// of earlier runs: two counted compact records, and one full record (an
// earlier run had LINOUT -1), so that unit 14 is behind unit 12.
void writeRunWithEarlierRecords(const TempDir& dir, int lines = LINES) {
  ControlFields control;
  control.WLBEG = 400.0;
  control.WLEND = 800.0;
  control.NLINES = 2;
  writeUnitFiles(dir, packedList(lines, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1), control);
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

Files afterUninterruptedRun(const Environment& env) {
  TempDir dir;
  writeRunWithEarlierRecords(dir);
  const RunResult run = runTioconv(dir.path(), env);
  EXPECT_EQ(run.status, 0) << run.err;
  return filesOf(dir);
}

// What a trace shows of a run's end: the calls of the thread that renamed the
// journal to the note of a finished run, from that rename to its last (empty
// when none did), and whether the journal's descriptor was closed before.
struct JournalEnd {
  std::vector<std::string> callsFromRemoval;
  bool closedBeforeRemoval = false;
};
JournalEnd journalEndOf(const std::vector<TracedCall>& calls) {
  const auto onJournal = [](const std::string& call, const char* name) {
    return call.starts_with(name) && call.find("-journal\"") != std::string::npos;
  };
  JournalEnd end;
  std::string descriptor, remover;
  for (const TracedCall& traced : calls) {
    const std::string& call = traced.call;
    if (remover.empty()) {
      if (onJournal(call, "open") && call.find("O_CREAT") != std::string::npos) {
        descriptor = call.substr(call.rfind("= ") + 2);
      } else if (!descriptor.empty() && call.starts_with("close(" + descriptor + ")")) {
        end.closedBeforeRemoval = true;
      } else if (onJournal(call, "rename") && call.ends_with("= 0")) {
        remover = traced.thread;
      }
    }
    if (remover.empty() || traced.thread != remover) continue;
    // An AddressSanitizer build's runtime asks for its signal stack on the way out.
    if (!(ADDRESS_SANITIZER && call.starts_with("sigaltstack("))) end.callsFromRemoval.push_back(call);
  }
  return end;
}

}  // namespace

// Every way a run can stop after it has started appending, in both modes:
// the next plain run says that it undid the stopped run and ends with the
// files of an uninterrupted run from the state before the stopped one.
TEST(Reruns, APlainRerunAfterAnyStopEndsAsAnUninterruptedRun) {
  struct Stop {
    const char* what;
    int status;  // of the stopped run
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
  };
  // Faults are injected through tioconv-faults, tioconv through the fault door.
  const Stop stops[] = {
      {"a file-size limit on unit 12", 38, {"/usr/bin/prlimit", "--fsize=200000", TIOCONV_BINARY}, {}},
      {"a refused close of unit 12", 28, {TIOCONV_FAULTS_BINARY}, {{"TIOCONV_FAULT", "close:12:1:EIO"}}},
      {"a refused close of unit 93 after its rewrite", 28, {TIOCONV_FAULTS_BINARY},
       {{"TIOCONV_FAULT", "close:93:1:EIO"}}},
      {"a rewrite taken in part and then refused", 38, {TIOCONV_FAULTS_BINARY},
       {{"TIOCONV_FAULT", "write:93:1:short-EIO"}}},
  };
  std::vector<Files> expectedByMode;
  for (const auto& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    const Files expected = afterUninterruptedRun(mode);
    expectedByMode.push_back(expected);
    for (const Stop& stop : stops) {
      TempDir dir;
      SCOPED_TRACE(std::string(stop.what) + ", " + modeName(mode));
      writeRunWithEarlierRecords(dir);
      const RunResult stopped = runProgram(stop.argv, dir.path(), with(mode, stop.env));
      ASSERT_EQ(stopped.status, stop.status) << stopped.err;
      ASSERT_TRUE(fileExists(dir.file("fort.93-journal")));

      const RunResult rerun = runTioconv(dir.path(), mode);
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      EXPECT_EQ(lines(withoutAirWarning(rerun.err)).size(), 1u) << rerun.err;
      EXPECT_NE(rerun.err.find("tioconv: undid the run that " + dir.file("fort.93-journal")), std::string::npos)
          << rerun.err;
      EXPECT_TRUE(filesOf(dir) == expected) << "the rerun's files differ from an uninterrupted run's";
      EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
    }
  }
  expectTheModesAgree(expectedByMode, "after an uninterrupted run");
}

// SIGKILL leaves no chance to hand anything over: a record, or in block mode
// a block, may be cut anywhere. The fault door kills the run at a chosen
// call, after letting a write take half its bytes; the rerun undoes it all
// the same.
TEST(Reruns, APlainRerunAfterSigkillEndsAsAnUninterruptedRun) {
  struct Kill {
    const std::map<std::string, std::string>& mode;
    const char* fault;
  };
  const Kill kills[] = {
      {RECORD_BY_RECORD, "write:12:3:SIGKILL"},        // between two lines
      {RECORD_BY_RECORD, "write:14:2:short-SIGKILL"},  // inside a full record
      {IN_BLOCKS, "write:12:1:short-SIGKILL"},         // inside the first block of unit 12
      {IN_BLOCKS, "write:14:2:short-SIGKILL"},         // inside a later block of unit 14
  };
  const std::vector<Files> expectedByMode = {afterUninterruptedRun(RECORD_BY_RECORD), afterUninterruptedRun(IN_BLOCKS)};
  expectTheModesAgree(expectedByMode, "after an uninterrupted run");
  for (const Kill& kill : kills) {
    SCOPED_TRACE(std::string(kill.fault) + ", " + modeName(kill.mode));
    const Files& expected = expectedByMode.at(kill.mode == IN_BLOCKS ? 1 : 0);
    TempDir dir;
    writeRunWithEarlierRecords(dir);
    const RunResult killed = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), with(kill.mode, {{"TIOCONV_FAULT", kill.fault}}));
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const RunResult rerun = runTioconv(dir.path(), kill.mode);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find("undid the run that"), std::string::npos) << rerun.err;
    EXPECT_TRUE(filesOf(dir) == expected) << "the rerun's files differ from an uninterrupted run's";
  }
}

// Once the journal is renamed the run is counted, and a kill before the exit
// would report it as stopped (a rerun on that status is then refused as a
// repeat, 77). The moment is held to the rename itself: the thread that
// renames the journal makes exit_group its next system call, with nothing
// (a close, a join, an unmapping) in between.
TEST(Reruns, TheRunExitsAtTheSystemCallAfterItsJournalIsRemoved) {
  const char* const strace = TIOCONV_STRACE;
  if (*strace == '\0') GTEST_SKIP() << "strace was not found when the build was configured (Debian: strace)";
  for (const auto& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir dir;
    writeRunWithEarlierRecords(dir, 1000);
    const std::string trace = dir.file("trace");
    const RunResult run = runProgram({strace, "-f", "-qq", "-o", trace, TIOCONV_BINARY}, dir.path(), mode);
    const Bytes traced = fileExists(trace) ? readFile(trace) : Bytes();
    const JournalEnd end = journalEndOf(wholeCallsOf(std::string(traced.begin(), traced.end())));
    const std::vector<std::string>& calls = end.callsFromRemoval;
    if (run.status != 0 && calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(calls.empty()) << "no rename of the journal in the trace";
    std::string after;
    for (size_t i = 1; i < calls.size(); ++i) after += calls[i] + "\n";
    EXPECT_TRUE(calls.size() == 2 && calls[1].starts_with("exit_group(0)")) << "after the removal:\n" << after;
    EXPECT_FALSE(end.closedBeforeRemoval) << "the journal was closed before its rename";
  }
}

// A journal is only ever acted on for the files it describes (a file
// replaced by an identical copy is still the one it describes: see
// test_powercuts.cpp); one that is cut short was never followed by an append and is removed; one that is not
// a journal at all, or a symbolic link, is refused. Every run of a case is
// in one mode, each case in both.
TEST(Reruns, AJournalActsOnlyOnTheFilesItDescribes) {
  const auto stoppedRun = [](const TempDir& dir, const Environment& mode) {
    writeRunWithEarlierRecords(dir);
    const RunResult stopped =
        runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), with(mode, {{"TIOCONV_FAULT", "close:12:1:EIO"}}));
    ASSERT_EQ(stopped.status, 28) << stopped.err;
  };
  const std::string refused = "it was left by a stopped run on other files: if that run no longer matters, remove "
                              "the journal (rm) and run again";
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir);
    int status;
    std::string detail;  // after "rerun journal PATH: "
  };
  const Case cases[] = {
      {"the control record changed", [](const TempDir& dir) {
         Bytes control = readFile(dir.file("fort.93"));
         control[4 + 2800] ^= 1;  // WLBEG's lowest bit
         writeFile(dir.file("fort.93"), control);
       },
       73, "the control record has changed since; " + refused},
      {"unit 12's earlier records changed", [](const TempDir& dir) {
         Bytes compact = readFile(dir.file("fort.12"));
         compact[4] ^= 1;  // the first earlier record
         writeFile(dir.file("fort.12"), compact);
       },
       73, "unit 12 has changed before where its run started; " + refused},
      {"unit 12 cut before where the run started", [](const TempDir& dir) {
         writeFile(dir.file("fort.12"), earlierCompactRecords(1));
       },
       73, "unit 12 is shorter than when its run started; " + refused},
  };
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.what);
    TempDir dir;
    stoppedRun(dir, mode);
    if (HasFatalFailure()) return;
    c.change(dir);
    const Files before = filesOf(dir);
    const RunResult run = runTioconv(dir.path(), mode);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, failureDiagnostic(73, "rerun journal does not describe these files", 93, dir.file("fort.93"),
                                         0, "rerun journal " + dir.file("fort.93-journal") + ": " + c.detail));
    EXPECT_TRUE(filesOf(dir) == before) << "changed by a refused run";
    EXPECT_TRUE(fileExists(dir.file("fort.93-journal")));
  }

  // Cut short while it was written: its run appended nothing, and the next
  // run in either mode ends as one uninterrupted run, here record by record.
  const Files uninterrupted = afterUninterruptedRun(RECORD_BY_RECORD);
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", a journal cut short");
    TempDir dir;
    stoppedRun(dir, mode);
    const Bytes journal = readFile(dir.file("fort.93-journal"));
    writeFile(dir.file("fort.93-journal"), Bytes(journal.begin(), journal.begin() + 60));
    writeRunWithEarlierRecords(dir);
    const RunResult run = runTioconv(dir.path(), mode);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutAirWarning(run.err), "tioconv: removed the incomplete rerun journal " + dir.file("fort.93-journal") +
                           ": its run stopped before it appended anything\n");
    EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
    EXPECT_TRUE(filesOf(dir) == uninterrupted) << "the run's files differ from an uninterrupted run's";
  }
  // Not a journal, or a link to one: never read as one, never removed.
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(modeName(mode)) + (link ? ", a link" : ", not a journal"));
      TempDir dir;
      writeRunWithEarlierRecords(dir);
      writeFile(dir.file("notes"), {'m', 'i', 'n', 'e', '\n'});
      if (link) {
        ASSERT_EQ(symlink(dir.file("notes").c_str(), dir.file("fort.93-journal").c_str()), 0);
      } else {
        writeFile(dir.file("fort.93-journal"), readFile(dir.file("notes")));
      }
      const Files before = filesOf(dir);
      const RunResult run = runTioconv(dir.path(), mode);
      EXPECT_EQ(run.status, 73) << run.err;
      EXPECT_NE(run.err.find(link ? "is a symbolic link, which tioconv never follows"
                                  : "is not a rerun journal of tioconv"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(filesOf(dir) == before);
    }
  }
}

// A control record whose NLINES is not the number of records in unit 12 (a
// swapped or stale one, or outputs cut by hand) is refused before anything
// is appended; the command it prints mends the pair, and the run then goes.
// Each case in both modes, which start from the same mended files and end
// with the same bytes.
TEST(Reruns, AControlRecordThatDoesNotCountUnit12IsRefusedWithTheCommandThatMendsIt) {
  struct Case {
    const char* what;
    int32_t nlines;
    int compactRecords;
    int fullRecords;
    std::string command;  // with DIR for the run directory
    std::string keep = {};  // the mend that keeps records NLINES does not count
  };
  const Case cases[] = {
      {"stale outputs beside a new control record, one full record per compact one", 0, 5, 5,
       "tiodump --repair --records :0 DIR/fort.12 && tiodump --repair --records :0 DIR/fort.14",
       "tiodump --set-nlines 5 DIR/fort.93"},
      {"uncounted records, unit 14 behind", 3, 5, 1, "tiodump --repair --records :3 DIR/fort.12",
       "tiodump --set-nlines 5 DIR/fort.93"},
      {"a count beyond the records", 1000, 0, 0, "tiodump --set-nlines 0 DIR/fort.93"},
      {"a negative count", -5, 2, 0, "tiodump --set-nlines 2 DIR/fort.93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Files> mendedByMode, endByMode;
    for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
      SCOPED_TRACE(modeName(mode));
      TempDir dir;
      ControlFields control;
      control.NLINES = c.nlines;
      writeUnitFiles(dir, packedList(3, 12429219, 1), control);
      writeFile(dir.file("fort.12"), earlierCompactRecords(c.compactRecords));
      Bytes full;
      const Bytes fullRecord = framed(Bytes(224, 0x14));
      for (int i = 0; i < c.fullRecords; ++i) full.insert(full.end(), fullRecord.begin(), fullRecord.end());
      writeFile(dir.file("fort.14"), full);
      const Files before = filesOf(dir);

      const RunResult refused = runTioconv(dir.path(), mode);
      EXPECT_EQ(refused.status, 72);
      std::string command = c.command;
      for (size_t at; (at = command.find("DIR")) != std::string::npos;) command.replace(at, 3, dir.path());
      std::string keep = c.keep;
      for (size_t at; (at = keep.find("DIR")) != std::string::npos;) keep.replace(at, 3, dir.path());
      const std::string counted = std::to_string(c.compactRecords) + (c.compactRecords == 1 ? " record" : " records");
      EXPECT_EQ(refused.err,
                failureDiagnostic(72, "control record does not count the line buffer", 12, dir.file("fort.12"), 0,
                                  "NLINES is " + std::to_string(c.nlines) + " but unit 12 holds " + counted +
                                      mendText(command, keep)));
      EXPECT_EQ(refused.out, "");
      EXPECT_TRUE(filesOf(dir) == before) << "changed by a refused run";

      const RunResult mended = runAsPrinted(mendCommandOf(refused.err), dir.path());
      ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
      mendedByMode.push_back(filesOf(dir));
      const RunResult rerun = runTioconv(dir.path(), mode);
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      const int32_t nlines = i32At(records(readFile(dir.file("fort.93"))).at(0), 0);
      const WholeRecords compact = wholeRecords(readFile(dir.file("fort.12")), 12);
      EXPECT_EQ(compact.damage, "");
      EXPECT_EQ(static_cast<size_t>(nlines), compact.count);
      endByMode.push_back(filesOf(dir));
    }
    expectTheModesAgree(mendedByMode, "before the run");
    expectTheModesAgree(endByMode, "after the run");
  }
}

// One writer at a time: a second run on any of the outputs of a run under
// way stops with 269 before it changes anything.
TEST(Reruns, ASecondRunOnTheSameOutputsStopsWith269) {
  for (const char* shared : {"fort.12", "fort.14", "fort.93"}) {
    SCOPED_TRACE(shared);
    TempDir dir;
    writeRunWithEarlierRecords(dir);
    // A run under way holds the file: here, a lock of the test's own.
    const int fd = open(dir.file(shared).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    const Files before = filesOf(dir);
    const RunResult run = runTioconv(dir.path());
    close(fd);
    const int unit = std::stoi(std::string(shared).substr(5));
    EXPECT_EQ(run.status, 269 % 256);
    EXPECT_EQ(run.err, failureDiagnostic(269, "An other process has this file locked for shared/exclusive use", unit,
                                         dir.file(shared), EAGAIN,
                                         "another run is using this file; one run at a time may write it: wait for "
                                         "the other run to end, then run tioconv again (its lock does not name its "
                                         "process; fuser -v on the file does)"));
    EXPECT_TRUE(filesOf(dir) == before);
    EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
  }
  // Two real runs, the second started while the first is held inside its
  // second write of unit 12: a record, or in block mode a block.
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", two runs");
    TempDir dir;
    writeRunWithEarlierRecords(dir, 400000);
    ChildSetup held;
    held.program = TIOCONV_FAULTS_BINARY;
    held.timeoutSeconds = 120;
    BackgroundRun first(dir.path(), with(mode, {{"TIOCONV_FAULT", "write:12:2:SIGSTOP"}}), held);
    ASSERT_TRUE(first.waitUntilStopped());
    const RunResult second = runTioconv(dir.path(), mode);
    first.sendSignal(SIGCONT);
    EXPECT_EQ(first.wait().status, 0);
    EXPECT_EQ(second.status, 269 % 256) << second.err;
    EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), 0), 400002);
    EXPECT_EQ(readFile(dir.file("fort.12")).size(), 400002 * COMPACT_FRAMED);
    EXPECT_EQ(readFile(dir.file("fort.14")).size(), 400001 * FULL_FRAMED);
  }
}
