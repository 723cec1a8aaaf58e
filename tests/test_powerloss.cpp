// A power loss at any call of a run, of the rerun of a stopped run, and of
// a second window appended to a folder whose first window finished: the
// runs go through the fault door with its change log on, and every state
// the disk could hold after a power loss at each call (tests/powerloss.h)
// is rebuilt in a folder of its own and run again, plainly, twice. Without
// TIOCONV_DURABLE the files must end as one uninterrupted run left them, or,
// where the folder had moved on to the second window, with the first run
// taken back whole and one line on standard error naming it; with
// TIOCONV_DURABLE=1 every run that ended 0 survives whole. The second rerun
// must refuse the repeat with 77 and change nothing.
//
// TIOCONV_POWERLOSS_SWEEP=full takes every prefix of every file's changes
// (a CI step, .ci/steps/62-powerloss-sweep.sh); the default samples them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "os/faultdoor.h"
#include "powerloss.h"
#include "testkit.h"

using namespace testkit;
using powerloss::CrashChoice;
using powerloss::Disk;
using powerloss::LoggedChange;

namespace {

constexpr int LINES = 5;
constexpr int EARLIER_RECORDS = 2;

// Every line of the list in the window, beside the records of earlier runs.
void writeEarlierRun(const TempDir& dir) { testkit::writeEarlierRun(dir, LINES, EARLIER_RECORDS); }

// The second window: its grid starts elsewhere, so it is no repeat of the
// first, and it converts every line again.
Bytes secondWindowControl(int32_t nlines) {
  ControlFields control = wideWindow();
  control.WLBEG = 399.5;
  control.NLINES = nlines;
  return framed(controlRecord(control));
}

int32_t nlinesOf(const Bytes& control) { return control.size() >= 8 ? i32At(control, 4) : -1; }

std::string lengthsOf(const Files& files) {
  return "fort.12 " + std::to_string(files.compact.size()) + " bytes, fort.14 " + std::to_string(files.full.size()) +
         " bytes, NLINES " + std::to_string(nlinesOf(files.control));
}

const std::vector<std::string> INPUTS = {"fort.11", "fort.48"};

enum class Story { Run, Rerun, TwoWindows };

const char* storyName(Story story) {
  switch (story) {
    case Story::Run: return "a run";
    case Story::Rerun: return "the rerun of a run stopped at its commit";
    case Story::TwoWindows: return "a second window after a finished first";
  }
  return "";
}

Environment settingsOf(const Environment& mode, bool durable) {
  return durable ? with(mode, {{"TIOCONV_DURABLE", "1"}}) : mode;
}

RunResult loggedRun(const TempDir& dir, const std::string& log, const Environment& env,
                    const std::string& fault = {}) {
  ChildSetup setup;
  setup.program = TIOCONV_FAULTS_BINARY;
  setup.timeoutSeconds = 30;
  Environment logged = with(env, {{"TIOCONV_FAULT_CHANGES", log}});
  if (!fault.empty()) logged["TIOCONV_FAULT"] = fault;
  return runTioconvWith(dir.path(), setup, logged);
}

// The user's tool that writes the second window's control record: it
// rewrites the file in place and syncs it, through a door that logs it.
void rewriteControlRecord(const TempDir& dir, const std::string& log, const Bytes& control) {
  tio::FaultDoor door;
  door.keepChangesIn(log);
  const tio::SystemResult opened = door.openFile(dir.file("fort.93"), tio::OpenMode::ReadWrite, 93);
  ASSERT_FALSE(opened.refused());
  const int fd = static_cast<int>(opened.value);
  EXPECT_FALSE(door.writeWhole(fd, 0, control.data(), control.size()).refused());
  EXPECT_FALSE(door.cutBack(fd, static_cast<int64_t>(control.size())).refused());
  EXPECT_FALSE(door.syncData(fd).refused());
  door.closeFile(fd);
}

// What the runs of a story logged, and what a power loss may take.
struct Timeline {
  std::vector<LoggedChange> changes;
  size_t firstCrash = 0;  // power losses at this change and every later one, and after the last
};

// Plays the story in `dir` (made by writeEarlierRun), logging it.
Timeline play(Story story, const TempDir& dir, const Environment& env) {
  TempDir logs;
  const std::string log = logs.file("changes");
  Timeline timeline;
  const auto logged = [&] { return powerloss::readChangeLog(log).size(); };
  switch (story) {
    case Story::Run:
      EXPECT_EQ(loggedRun(dir, log, env).status, 0);
      break;
    case Story::Rerun:
      EXPECT_EQ(loggedRun(dir, log, env, "write:93:1:SIGKILL").status, 128 + SIGKILL);
      timeline.firstCrash = logged();
      EXPECT_EQ(loggedRun(dir, log, env).status, 0);
      break;
    case Story::TwoWindows: {
      EXPECT_EQ(loggedRun(dir, log, env).status, 0);
      // The new control record is synced before the second run starts;
      // the first run's unsynced changes may still be lost.
      rewriteControlRecord(dir, log, secondWindowControl(EARLIER_RECORDS + LINES));
      timeline.firstCrash = logged();
      const RunResult second = loggedRun(dir, log, env);
      EXPECT_EQ(second.status, 0) << second.err;
      break;
    }
  }
  timeline.changes = powerloss::readChangeLog(log);
  return timeline;
}

// The files a story ends with when nothing stops it; for two windows with
// the first taken back (`firstLost`): the second window converted from the
// earlier records alone.
Files uninterrupted(Story story, const Environment& env, bool firstLost) {
  TempDir dir;
  writeEarlierRun(dir);
  if (story != Story::TwoWindows || !firstLost) {
    EXPECT_EQ(runTioconv(dir.path(), env).status, 0);
  }
  if (story == Story::TwoWindows) {
    writeFile(dir.file("fort.93"), secondWindowControl(firstLost ? EARLIER_RECORDS : EARLIER_RECORDS + LINES));
    EXPECT_EQ(runTioconv(dir.path(), env).status, 0);
  }
  return filesOf(dir);
}

// What two plain runs did with one crash state.
struct Outcome {
  Files before;
  RunResult first;
  Files afterFirst;
  bool journalLeft = false;
  int second = -1;
  bool secondChanged = false;
};

Outcome rerunTwice(const TempDir& dir, const Disk& disk, const CrashChoice& choice, const Environment& env) {
  disk.restore(choice);
  Outcome outcome;
  outcome.before = filesOf(dir);
  outcome.first = runTioconv(dir.path(), env);
  outcome.afterFirst = filesOf(dir);
  outcome.journalLeft = fileExists(dir.file("fort.93-journal"));
  outcome.second = runTioconv(dir.path(), env).status;
  outcome.secondChanged = !(filesOf(dir) == outcome.afterFirst);
  return outcome;
}

// The lines of `err` that name the run from `start` to `end` NLINES: both
// numbers among the line's words.
size_t linesNaming(const std::string& err, int32_t start, int32_t end) {
  size_t count = 0;
  for (const std::string& line : lines(err)) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line + " ") {
      if (c >= '0' && c <= '9') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    const auto has = [&](int32_t n) { return std::find(words.begin(), words.end(), std::to_string(n)) != words.end(); };
    if (has(start) && has(end)) ++count;
  }
  return count;
}

struct Rules {
  Files expected;
  const Files* firstLost = nullptr;  // two windows without the durable setting: the first taken back
  bool repeatOfCounted = false;      // after the last counted run, with the durable setting: 77
};

Problems judge(const Outcome& o, const Rules& rules) {
  Problems problems;
  const std::string what = "from " + lengthsOf(o.before) + ", the rerun ended " + std::to_string(o.first.status) +
                           " with " + lengthsOf(o.afterFirst) + " (an uninterrupted run: " +
                           lengthsOf(rules.expected) + ")" +
                           (lines(o.first.err).empty() ? "" : ": " + lines(o.first.err).back());
  if (o.first.status != 0 && o.first.status != 77) {
    problems.push_back(what);
    return problems;
  }
  if (o.afterFirst == rules.expected) {
    if (rules.repeatOfCounted && o.first.status != 77) problems.push_back("a counted run was lost: " + what);
  } else if (rules.firstLost != nullptr && o.afterFirst == *rules.firstLost) {
    if (linesNaming(o.first.err, EARLIER_RECORDS, EARLIER_RECORDS + LINES) != 1) {
      problems.push_back("the first window was taken back without one line naming it: " + what);
    }
  } else {
    problems.push_back(what);
  }
  if (o.journalLeft) problems.push_back("the journal is left after the rerun");
  if (o.second != 77 || o.secondChanged) {
    problems.push_back("then the next plain run ended " + std::to_string(o.second) +
                       (o.secondChanged ? " and changed the files" : ""));
  }
  return problems;
}

powerloss::Sweep sweepChosen() {
  const char* sweep = std::getenv("TIOCONV_POWERLOSS_SWEEP");
  return sweep != nullptr && std::string(sweep) == "full" ? powerloss::Sweep::Full : powerloss::Sweep::Sampled;
}

// Every crash state at every change of the story from its first crash on,
// and after its last; each state run once, however many points leave it.
// What is wrong, one line per failing point, and a summary line last.
Problems powerLossProblems(Story story, const Environment& mode, bool durable) {
  const Environment env = settingsOf(mode, durable);
  TempDir live;
  writeEarlierRun(live);
  Disk disk(live.path(), {INPUTS.begin(), INPUTS.end()});
  const Timeline timeline = play(story, live, env);
  if (timeline.changes.size() <= timeline.firstCrash) return {"the story logged no change"};

  const Files expected = uninterrupted(story, env, false);
  const Files firstLost = uninterrupted(story, env, true);
  Rules during{expected, story == Story::TwoWindows && !durable ? &firstLost : nullptr, false};
  Rules after = during;
  after.repeatOfCounted = durable;

  // The states, each once, and the points (call and choice) that leave them.
  struct Point {
    std::string name;
    size_t state;
    std::string choice;
    const Rules* rules;
  };
  std::vector<Point> points;
  std::vector<std::pair<Disk, CrashChoice>> states;
  std::map<std::map<std::string, Bytes>, size_t> stateOf;
  const powerloss::Sweep sweep = sweepChosen();
  size_t changes = 0;
  for (size_t k = 0; k <= timeline.changes.size(); ++k) {
    const bool last = k == timeline.changes.size();
    Disk next = disk;
    // A change the folder's files do not see (a line of the report) leaves
    // the states of the next one.
    if (!last && !next.apply(timeline.changes[k])) continue;
    if (k >= timeline.firstCrash) {
      ++changes;
      const std::string name = last ? "after the end" : "at " + timeline.changes[k].callName();
      for (CrashChoice& choice : disk.crashStates(sweep)) {
        const auto [found, added] = stateOf.try_emplace(disk.filesAfter(choice), states.size());
        if (added) states.emplace_back(disk, choice);
        points.push_back({name, found->second, choice.describe, last ? &after : &during});
      }
    }
    disk = std::move(next);
  }

  std::vector<Outcome> outcomes;
  for (const auto& [state, choice] : states) outcomes.push_back(rerunTwice(live, state, choice, env));
  Problems problems;
  const std::string setting = std::string(storyName(story)) + ", " + modeName(mode) + (durable ? ", durable" : "");
  for (const Point& point : points) {
    const Problems found = judge(outcomes[point.state], *point.rules);
    if (found.empty()) continue;
    problems.push_back(setting + ": power lost " + point.name + " (" + point.choice + "): " + found.front() +
                       (found.size() > 1 ? "; " + found[1] : ""));
  }
  problems.push_back(setting + ": " + std::to_string(changes) + " crash points, " + std::to_string(points.size()) +
                     " states, " + std::to_string(states.size()) + " distinct, " +
                     std::to_string(problems.size()) + " failing");
  return problems;
}

// The story in both modes, with and without the durable setting, side by
// side; every failing point is a failure of the test.
void expectEveryPowerLossHealed(Story story) {
  struct Setting {
    const Environment* mode;
    bool durable;
  };
  const Setting settings[] = {{&RECORD_BY_RECORD, false}, {&IN_BLOCKS, false}, {&RECORD_BY_RECORD, true}, {&IN_BLOCKS, true}};
  const std::vector<Problems> found = checkInParallel(std::size(settings), [&](size_t i) {
    return powerLossProblems(story, *settings[i].mode, settings[i].durable);
  });
  for (const Problems& problems : found) {
    for (size_t i = 0; i + 1 < problems.size(); ++i) ADD_FAILURE() << problems[i];
    if (!problems.empty()) std::cout << problems.back() << "\n";
  }
}

}  // namespace

TEST(PowerLoss, ARunHealsFromEveryStateAPowerLossLeaves) { expectEveryPowerLossHealed(Story::Run); }

TEST(PowerLoss, TheRerunOfAStoppedRunHealsFromEveryStateAPowerLossLeaves) {
  expectEveryPowerLossHealed(Story::Rerun);
}

TEST(PowerLoss, ASecondWindowHealsFromEveryStateAPowerLossLeavesAndTheFirstIsNeverHalfKept) {
  expectEveryPowerLossHealed(Story::TwoWindows);
}

// The door's power loss at a chosen call ends the process there and closes
// the log; what it logged is the logged run's changes up to that call.
TEST(PowerLoss, ThePowerLossAtACallLeavesTheLogOfTheRunUpToIt) {
  TempDir whole, logs;
  writeEarlierRun(whole);
  ASSERT_EQ(loggedRun(whole, logs.file("whole"), RECORD_BY_RECORD).status, 0);
  const std::vector<LoggedChange> full = powerloss::readChangeLog(logs.file("whole"));
  ASSERT_GT(full.size(), 10u);
  for (const size_t k : {size_t{0}, full.size() / 2, full.size() - 1}) {
    TempDir dir;
    writeEarlierRun(dir);
    const std::string log = logs.file("at" + std::to_string(k));
    const std::string call = full[k].callName();
    EXPECT_EQ(loggedRun(dir, log, RECORD_BY_RECORD, call + ":powerloss").status, 128 + SIGKILL) << call;
    const std::vector<LoggedChange> cut = powerloss::readChangeLog(log);
    ASSERT_EQ(cut.size(), k + 1) << call;
    EXPECT_EQ(cut.back().entry.kind, tio::ChangeKind::PowerLost);
    EXPECT_EQ(cut.back().callName(), call);
    for (size_t i = 0; i < k; ++i) {
      EXPECT_EQ(cut[i].callName(), full[i].callName());
      EXPECT_EQ(cut[i].entry.kind, full[i].entry.kind);
      // The journal names each folder's own files: lengths and places only.
      EXPECT_EQ(cut[i].entry.offset, full[i].entry.offset);
      EXPECT_EQ(cut[i].data.size(), full[i].data.size());
    }
  }
}

// The model on a few changes made through a logging door in this process:
// a journal made, written and synced with its folder; a unit appended
// twice, unsynced; the journal then renamed, unsynced. Every state keeps
// the synced journal whole; the unit holds any prefix of its appends, the
// second torn in half or zeroed; the rename is kept or not.
TEST(PowerLoss, TheModelKeepsWhatASyncMadeDurableAndAnyPrefixOfTheRest) {
  TempDir dir, logs;
  writeFile(dir.file("fort.12"), Bytes(8, 1));
  Disk disk(dir.path(), {});
  {
    tio::FaultDoor door;
    door.keepChangesIn(logs.file("changes"));
    const auto made = door.openFile(dir.file("journal"), tio::OpenMode::CreateOwn, tio::CHANNEL_JOURNAL);
    const int journal = static_cast<int>(made.value);
    ASSERT_FALSE(door.writeWhole(journal, 0, "begin", 5).refused());
    ASSERT_FALSE(door.syncData(journal).refused());
    ASSERT_FALSE(door.syncFolderOf(dir.file("journal"), tio::CHANNEL_JOURNAL).refused());
    door.closeFile(journal);
    const int unit = static_cast<int>(door.openFile(dir.file("fort.12"), tio::OpenMode::ReadWrite, 12).value);
    ASSERT_FALSE(door.positionAtEnd(unit).refused());
    ASSERT_FALSE(door.writeWhole(unit, 8, "aaaa", 4).refused());
    ASSERT_FALSE(door.writeWhole(unit, 12, "bbbb", 4).refused());
    door.closeFile(unit);
    ASSERT_FALSE(door.renameFile(dir.file("journal"), dir.file("note"), tio::CHANNEL_JOURNAL).refused());
  }
  for (const LoggedChange& change : powerloss::readChangeLog(logs.file("changes"))) disk.apply(change);

  const Bytes start(8, 1);
  const auto appended = [&](const std::string& tail) {
    Bytes bytes = start;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  const Bytes journalText = {'b', 'e', 'g', 'i', 'n'};
  std::set<std::map<std::string, Bytes>> states;
  for (const CrashChoice& choice : disk.crashStates(powerloss::Sweep::Sampled)) {
    const std::map<std::string, Bytes> files = disk.filesAfter(choice);
    states.insert(files);
    EXPECT_EQ(files.size(), 2u) << choice.describe;
    const auto journal = files.count("note") > 0 ? files.find("note") : files.find("journal");
    ASSERT_NE(journal, files.end()) << choice.describe;
    EXPECT_EQ(journal->second, journalText) << choice.describe;
  }
  const Bytes zeros = appended(std::string("aaaa") + std::string(4, '\0'));
  for (const Bytes& unit : {start, appended("aaaa"), appended("aaaabb"), zeros, appended("aaaabbbb")}) {
    for (const char* name : {"journal", "note"}) {
      EXPECT_EQ(states.count({{"fort.12", unit}, {name, journalText}}), 1u) << name << ", fort.12 of " << unit.size();
    }
  }
  EXPECT_EQ(states.size(), 10u);
}
