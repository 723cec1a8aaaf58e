// The paths around a run as a pipeline meets them: an undo that is itself
// stopped, a crash after the commit, journals that are not ours, a finished
// run repeated by its batch script. Each runs in both output modes, from
// outputs that already hold earlier runs' records, and checks byte for byte
// that the files end as an uninterrupted run's or exactly as they were.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr int LINES = 5;
constexpr int EARLIER_RECORDS = 2;


// Every line of the list in the window, beside the records of earlier runs.
void writeEarlierRun(const TempDir& dir) { testkit::writeEarlierRun(dir, LINES, EARLIER_RECORDS); }

Files afterUninterruptedRun(const Environment& mode) {
  TempDir dir;
  writeEarlierRun(dir);
  const RunResult run = runTioconv(dir.path(), mode);
  EXPECT_EQ(run.status, 0) << run.err;
  return filesOf(dir);
}

RunResult runFaulted(const TempDir& dir, const Environment& env) {
  ChildSetup setup;
  setup.program = TIOCONV_FAULTS_BINARY;
  setup.timeoutSeconds = 20;
  return runTioconvWith(dir.path(), setup, env);
}

// A run stopped by SIGKILL at the call a fault names ("write:93:1").
RunResult killedAt(const TempDir& dir, const Environment& mode, const std::string& call) {
  return runFaulted(dir, with(mode, {{"TIOCONV_FAULT", call + ":SIGKILL"}}));
}

struct Call {
  std::string call, channel;
  int nth;
  std::string name() const { return call + ":" + channel + ":" + std::to_string(nth); }
};

// The calls a run makes up to the one `until` names (that one included):
// taken from the fault door's counts, in no particular order.
std::vector<Call> callsUntil(const TempDir& dir, const Environment& mode, const std::string& until) {
  const std::string counts = dir.file("counts");
  runFaulted(dir, with(mode, {{"TIOCONV_FAULT", until + ":SIGKILL"}, {"TIOCONV_FAULT_COUNTS", counts}}));
  std::vector<Call> calls;
  std::ifstream in(counts);
  std::string call, channel;
  for (int count = 0; in >> call >> channel >> count;) {
    for (int nth = 1; nth <= count; ++nth) calls.push_back({call, channel, nth});
  }
  std::remove(counts.c_str());
  return calls;
}

// A call that changes the files: a stop before it and a stop after it leave
// different ones (a sync changes them only for a power loss).
bool changesTheFiles(const Call& call) {
  static const std::set<std::string> kinds = {"write", "truncate", "unlink", "rename"};
  static const std::set<std::string> channels = {"12", "14", "93", "journal"};
  if (call.call == "open") return call.channel == "journal";
  return kinds.count(call.call) > 0 && channels.count(call.channel) > 0;
}

// The undo's calls: those of a rerun up to the removal of the journal it
// undoes.
std::vector<Call> undoCalls(const TempDir& dir, const Environment& mode) {
  return callsUntil(dir, mode, "unlink:journal:1");
}

}  // namespace

// A run stopped at its commit (or while appending), then its rerun stopped
// at every system call of the undo, then, where that stop changed the files,
// the undo of that undo stopped at every call that changes them: each
// time the next plain run ends exactly as one uninterrupted run. The calls
// come from the fault door's counts of the real undo, not from a list.
void expectEveryStoppedUndoTakenUp(const Environment& mode) {
  // Where the first run is stopped: at the control record's rewrite (its
  // commit line written), and at its second compact record.
  const char* const firstStops[] = {"write:93:1", "write:12:2"};
  const Files expected = afterUninterruptedRun(mode);
  // What is wrong with dir after the first run, stopped at firstStop.
  const auto stoppedFirstRun = [&](const TempDir& dir, const std::string& firstStop) {
    writeEarlierRun(dir);
    Problems problems;
    const int status = killedAt(dir, mode, firstStop).status;
    if (status != 128 + SIGKILL) problems.push_back("the first run ended " + std::to_string(status));
    if (!fileExists(dir.file("fort.93-journal"))) problems.push_back("the first run left no journal");
    return problems;
  };
  // What is wrong with the plain run that follows the stops in dir.
  const auto rerunProblems = [&](const TempDir& dir) {
    Problems problems;
    const RunResult rerun = runTioconv(dir.path(), mode);
    if (rerun.status != 0) problems.push_back("the rerun ended " + std::to_string(rerun.status) + ": " + rerun.err);
    if (!(filesOf(dir) == expected)) problems.push_back("the files differ from an uninterrupted run's");
    return problems;
  };

  struct Case {
    std::string firstStop;
    Call stop;
  };
  std::vector<Case> cases;
  for (const char* firstStop : firstStops) {
    TempDir dir;
    ASSERT_EQ(stoppedFirstRun(dir, firstStop), Problems{}) << firstStop;
    const std::vector<Call> firstUndo = undoCalls(dir, mode);
    ASSERT_GT(firstUndo.size(), 10u) << firstStop;
    for (const Call& stop : firstUndo) cases.push_back({firstStop, stop});
  }
  // Each stop of the undo in a directory of its own, several at once.
  const std::vector<Problems> found = checkInParallel(cases.size(), [&](size_t i) {
    const std::string& firstStop = cases[i].firstStop;
    const Call& stop = cases[i].stop;
    TempDir dir;
    Problems problems = stoppedFirstRun(dir, firstStop);
    if (!problems.empty()) return problems;
    const RunResult stopped = killedAt(dir, mode, stop.name());
    if (stopped.status != 128 + SIGKILL) {
      problems.push_back("the undo ended " + std::to_string(stopped.status) + ": " + stopped.err);
    }
    if (changesTheFiles(stop)) {
      // The undo of that undo, stopped in its turn.
      TempDir probe;
      stoppedFirstRun(probe, firstStop);
      killedAt(probe, mode, stop.name());
      for (const Call& second : undoCalls(probe, mode)) {
        if (!changesTheFiles(second)) continue;
        TempDir twice;
        stoppedFirstRun(twice, firstStop);
        killedAt(twice, mode, stop.name());
        killedAt(twice, mode, second.name());
        for (const std::string& p : rerunProblems(twice)) {
          problems.push_back("the undo of that undo stopped at " + second.name() + ": " + p);
        }
      }
    }
    const Problems rerun = rerunProblems(dir);
    problems.insert(problems.end(), rerun.begin(), rerun.end());
    if (fileExists(dir.file("fort.93-journal"))) problems.push_back("the journal is left after the rerun");
    return problems;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(found[i], Problems{}) << modeName(mode) << ", first run stopped at " << cases[i].firstStop
                                    << ", its undo at " << cases[i].stop.name();
  }
}

TEST(Recovery, AnUndoStoppedAtAnySystemCallIsTakenUpByTheNextRunRecordByRecord) {
  expectEveryStoppedUndoTakenUp(RECORD_BY_RECORD);
}

TEST(Recovery, AnUndoStoppedAtAnySystemCallIsTakenUpByTheNextRunInBlocks) { expectEveryStoppedUndoTakenUp(IN_BLOCKS); }

// A run that wrote its commit line and rewrote the control record, then a
// crash that lost the end of both units (cut at page boundaries) before the
// journal's rename reached the disk: the next run undoes it to the start,
// says what was lost, and converts as usual.
TEST(Recovery, ACommittedRunWhoseRecordsLostTheirEndIsUndoneToItsStart) {
  constexpr int MANY = 300;  // unit 12 ends at 80 + 300 * 40 = 12080 bytes, unit 14 at 232 + 300 * 232 = 69832
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    const auto writeRun = [](const TempDir& dir) {
      ControlFields control = wideWindow();
      control.NLINES = EARLIER_RECORDS;
      writeUnitFiles(dir, wideWindowList(MANY), control);
      writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
    };
    TempDir reference;
    writeRun(reference);
    ASSERT_EQ(runTioconv(reference.path(), mode).status, 0);

    TempDir dir;
    writeRun(dir);
    ASSERT_EQ(killedAt(dir, mode, "rename:journal:1").status, 128 + SIGKILL);
    ASSERT_EQ(truncate(dir.file("fort.12").c_str(), 8192), 0);
    ASSERT_EQ(truncate(dir.file("fort.14").c_str(), 65536), 0);
    const RunResult rerun = runTioconv(dir.path(), mode);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(lines(rerun.err).at(0),
              "tioconv: undid the run that " + dir.file("fort.93-journal") +
                  " describes, which did not end (unit 12 held 8192 of the 12080 bytes, unit 14 held 65536 of the "
                  "69832 bytes its commit noted: their ends were lost): unit 12 cut back from 8192 to 80 bytes, "
                  "unit 14 cut back from 65536 to 232 bytes, NLINES 302 written back as 2");
    EXPECT_TRUE(filesOf(dir) == filesOf(reference)) << "the files differ from an uninterrupted run's";
  }
}

// A journal is acted on only when it is a regular file of the run's user
// that no one else may write, and only as this program wrote it; anything
// else is refused with 73 and the reason, at once, nothing changed.
TEST(Recovery, AJournalIsActedOnOnlyWhenItIsOurs) {
  const std::string ours = "; tioconv acts only on a journal that it wrote as this user: look at it, and if it is "
                           "no run's of yours, move it out of the way and run again";
  struct Case {
    const char* what;
    bool needsRoot;
    void (*change)(const std::string& journal);
    std::string why;
  };
  const Case cases[] = {
      {"owned by another user", true, [](const std::string& journal) { ASSERT_EQ(chown(journal.c_str(), 65534, 65534), 0); },
       "is owned by user 65534, not by user 0, who runs tioconv" + ours},
      {"writable by others", false, [](const std::string& journal) { ASSERT_EQ(chmod(journal.c_str(), 0666), 0); },
       "may be written by others than its owner (mode 0666)" + ours},
      {"a FIFO", false,
       [](const std::string& journal) {
         ASSERT_EQ(unlink(journal.c_str()), 0);
         ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
       },
       "is a FIFO, not a regular file" + ours},
      {"its count edited by hand", false,
       [](const std::string& journal) {
         Bytes text = readFile(journal);
         const std::string all(text.begin(), text.end());
         text[all.find("NLINES ") + 7] = '7';  // NLINES 2 becomes 7: the fingerprint no longer matches
         writeFile(journal, text);
       },
       "was changed after tioconv wrote it (its text and fingerprints disagree)" + ours},
  };
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.what);
      if (c.needsRoot && geteuid() != 0) continue;
      TempDir dir;
      writeEarlierRun(dir);
      ASSERT_EQ(killedAt(dir, mode, "write:12:2").status, 128 + SIGKILL);
      const std::string journal = dir.file("fort.93-journal");
      c.change(journal);
      if (HasFatalFailure()) return;
      const Files before = filesOf(dir);
      ChildSetup setup;
      setup.timeoutSeconds = 10;  // a FIFO must not hang the run
      const RunResult run = runTioconvWith(dir.path(), setup, mode);
      EXPECT_EQ(run.status, 73);
      EXPECT_EQ(run.err, failureDiagnostic(73, "rerun journal does not describe these files", 93, dir.file("fort.93"),
                                           0, "rerun journal " + journal + ": " + c.why));
      EXPECT_TRUE(filesOf(dir) == before) << "changed by a refused run";
      EXPECT_TRUE(fileExists(journal));
    }
  }
}

// A unit whose path is the journal's, or the note's of the last finished
// run, is refused before anything is read: the run would write over the one
// or rename the other onto the unit.
TEST(Recovery, AUnitNamedAfterTheJournalIsRefused) {
  struct Case {
    const char* variable;
    const char* name;
    std::string detail;
  };
  const Case cases[] = {
      {"FORT12", "fort.93-journal", "same file as the rerun journal"},
      {"FORT14", "fort.93-journal", "same file as the rerun journal"},
      {"FORT12", "fort.93-lastrun", "same file as the note of the last finished run"},
      {"FORT11", "fort.93-journal", "same file as the rerun journal"},
      {"FORT11", "fort.93-lastrun", "same file as the note of the last finished run"},
      {"FORT48", "fort.93-journal", "same file as the rerun journal"},
  };
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.variable + " names " + c.name);
    TempDir dir;
    writeEarlierRun(dir);
    writeFile(dir.file(c.name), {});
    const Files before = filesOf(dir);
    const RunResult run = runTioconv(dir.path(), with(mode, {{c.variable, dir.file(c.name)}}));
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, failureDiagnostic(30, "open failure", std::stoi(std::string(c.variable).substr(4)),
                                         dir.file(c.name), 0, c.detail));
    EXPECT_TRUE(filesOf(dir) == before);
    EXPECT_EQ(readFile(dir.file(c.name)), Bytes());
  }
}

// The journal lies beside the control record's real path: a run stopped
// through one name of it is undone by a rerun through another.
TEST(Recovery, EveryNameOfTheControlRecordFindsTheSameJournal) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    const Files expected = afterUninterruptedRun(mode);
    for (const bool stoppedThroughTheLink : {true, false}) {
      SCOPED_TRACE(std::string(modeName(mode)) + (stoppedThroughTheLink ? ", stopped through a link" : ", rerun through a link"));
      TempDir dir;
      writeEarlierRun(dir);
      ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
      ASSERT_EQ(symlink(dir.file("fort.93").c_str(), dir.file("elsewhere/control").c_str()), 0);
      const Environment link = with(mode, {{"FORT93", dir.file("elsewhere/control")}});
      ASSERT_EQ(killedAt(dir, stoppedThroughTheLink ? link : mode, "write:12:2").status, 128 + SIGKILL);
      EXPECT_TRUE(fileExists(dir.file("fort.93-journal")));
      const RunResult rerun = runTioconv(dir.path(), stoppedThroughTheLink ? mode : link);
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      EXPECT_NE(rerun.err.find("undid the run that " + dir.file("fort.93-journal")), std::string::npos) << rerun.err;
      EXPECT_TRUE(filesOf(dir) == expected) << "the window was converted twice";
    }
  }
}

// A finished run run again by its batch script (a requeued job, a
// resubmitted array task) would append the window a second time: it is
// refused with 77, nothing changed; TIOCONV_REPEAT=1 appends it again on
// purpose. A run whose records would differ is never refused.
TEST(Recovery, AFinishedRunRunAgainIsRefusedUnlessAskedFor) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir dir;
    writeEarlierRun(dir);
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    const Files finished = filesOf(dir);

    const RunResult repeated = runTioconv(dir.path(), mode);
    EXPECT_EQ(repeated.status, 77);
    EXPECT_EQ(repeated.err,
              failureDiagnostic(77, "this run's records already end the line buffer", 12, dir.file("fort.12"), 0,
                                "records 3 to 7 of unit 12 and the last 5 full records of unit 14 are what the last "
                                "finished run appended from this window and these files (" +
                                    dir.file("fort.93-lastrun") +
                                    "); to append them again on purpose, run with TIOCONV_REPEAT=1"));
    EXPECT_EQ(repeated.out, "");
    EXPECT_TRUE(filesOf(dir) == finished) << "changed by a refused repeat";

    const RunResult again = runTioconv(dir.path(), with(mode, {{"TIOCONV_REPEAT", "1"}}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(dir.file("fort.12")).size(), finished.compact.size() + LINES * 40);
    EXPECT_EQ(i32At(records(readFile(dir.file("fort.93"))).at(0), 0), EARLIER_RECORDS + 2 * LINES);
  }
}

TEST(Recovery, ARunWhoseRecordsWouldDifferIsNeverTakenForARepeat) {
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir);
  };
  const Case cases[] = {
      {"another window", [](const TempDir& dir) {
         ControlFields control = wideWindow();
         control.NLINES = EARLIER_RECORDS + LINES;
         control.WLEND = 700.0;
         writeFile(dir.file("fort.93"), framed(controlRecord(control)));
       }},
      {"the line list rewritten with the same bytes", [](const TempDir& dir) {
         writeFile(dir.file("fort.11"), readFile(dir.file("fort.11")));
       }},
      {"the level tables touched", [](const TempDir& dir) {
         ASSERT_EQ(chmod(dir.file("fort.48").c_str(), 0600), 0);
       }},
      {"a record appended to unit 14 since", [](const TempDir& dir) {
         Bytes full = readFile(dir.file("fort.14"));
         const Bytes more = framed(Bytes(224, 0x41));
         full.insert(full.end(), more.begin(), more.end());
         writeFile(dir.file("fort.14"), full);
       }},
  };
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.what);
    TempDir dir;
    writeEarlierRun(dir);
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    c.change(dir);
    if (HasFatalFailure()) return;
    const RunResult run = runTioconv(dir.path(), mode);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

// The journal is on the disk before the first record is appended, or nothing
// is: a full disk or a size limit when it is written stops the run with 38,
// nothing changed and no journal left. A folder that may not be written
// keeps its warning (Failures).
TEST(Recovery, AJournalThatCannotBeWrittenStopsTheRunBeforeItsFirstAppend) {
  // The journal's write, its sync, and its folder's sync.
  const char* const faults[] = {"write:journal:1:ENOSPC", "write:journal:1:EDQUOT", "write:journal:1:EFBIG",
                                "sync:journal:1:EIO", "sync:journal:2:EIO"};
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    for (const char* fault : faults) {
      SCOPED_TRACE(std::string(modeName(mode)) + ", " + fault);
      TempDir dir;
      writeEarlierRun(dir);
      const Files before = filesOf(dir);
      const RunResult run = runFaulted(dir, with(mode, {{"TIOCONV_FAULT", fault}}));
      EXPECT_EQ(run.status, 38) << run.err;
      EXPECT_NE(run.err.find("rerun journal " + dir.file("fort.93-journal") + ": cannot be"), std::string::npos)
          << run.err;
      EXPECT_TRUE(filesOf(dir) == before) << "appended without a journal";
      EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
    }
  }
}

// A refused fstat, fcntl(F_GETFL) or fcntl(F_SETFL) of a unit stops the run
// with the failure of that unit's opening, before anything is appended.
TEST(Recovery, ARefusedDescriptorQueryStopsTheRun) {
  struct Case {
    const char* fault;
    int unit;
  };
  const Case cases[] = {{"flags:11:1:EIO", 11}, {"flags:12:2:EIO", 12}, {"flags:93:1:EBADF", 93},
                        {"length:12:1:EIO", 12}, {"length:14:2:EIO", 14}};
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.fault);
    TempDir dir;
    writeEarlierRun(dir);
    const Files before = filesOf(dir);
    const RunResult run = runFaulted(dir, with(mode, {{"TIOCONV_FAULT", c.fault}}));
    EXPECT_EQ(run.status, 30) << run.err;
    EXPECT_NE(run.err.find("severe (30): open failure, unit " + std::to_string(c.unit)), std::string::npos) << run.err;
    EXPECT_TRUE(filesOf(dir) == before);
    EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
  }
}

// TIOCONV_DURABLE=1 forces units 12 and 14 to the disk before the commit
// line and the control record after its rewrite; the files are the same.
TEST(Recovery, TheDurableSettingForcesTheOutputsToTheDiskAndChangesNoByte) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    const Files expected = afterUninterruptedRun(mode);
    for (const bool durable : {false, true}) {
      TempDir dir;
      writeEarlierRun(dir);
      const std::string counts = dir.file("counts");
      Environment env = with(mode, {{"TIOCONV_FAULT_COUNTS", counts}});
      if (durable) env["TIOCONV_DURABLE"] = "1";
      const RunResult run = runFaulted(dir, env);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(filesOf(dir) == expected);
      std::map<std::string, int> syncs;
      std::ifstream in(counts);
      std::string call, channel;
      for (int count = 0; in >> call >> channel >> count;) {
        if (call == "sync") syncs[channel] = count;
      }
      EXPECT_EQ(syncs["12"], durable ? 1 : 0);
      EXPECT_EQ(syncs["14"], durable ? 1 : 0);
      EXPECT_EQ(syncs["93"], durable ? 1 : 0);
      // The journal and its folder when it is made, the commit line, and
      // durable, the folder after its rename.
      EXPECT_EQ(syncs["journal"], durable ? 4 : 3);
    }
  }
}
