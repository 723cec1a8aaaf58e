// tiogen never touches a folder in use: it holds the folder's files as a run
// holds them before it empties or writes any, names the folder's file when
// a run has them, and never leaves a control record whose NLINES misses the
// records its folder's unit 12 already holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

RunResult tiogen(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIOGEN_BINARY);
  return runProgram(arguments, "/");
}

// Every unit file of the folder, the inputs too.
struct Folder {
  Files outputs;
  Bytes lineList;
  bool operator==(const Folder&) const = default;
};

Folder folderOf(const TempDir& dir) { return {filesOf(dir), readFile(dir.file("fort.11"))}; }

int32_t nlinesOf(const TempDir& dir) { return i32At(records(readFile(dir.file("fort.93"))).at(0), 0); }

std::string lockedLines(int unit, const std::string& path, const std::string& advice) {
  return "tiogen: " + std::string(std::strerror(EAGAIN)) + "\ntiogen: " + advice +
         "\ntiogen: severe (269): An other process has this file locked for shared/exclusive use, unit " +
         std::to_string(unit) + ", file " + path + "\n";
}

const std::string RUN_ADVICE =
    "another run is using this file; one run at a time may write it: wait for the other run to end, then run "
    "tioconv again (its lock does not name its process; fuser -v on the file does)";

}  // namespace

// A run held inside its second write of unit 12, in each mode; tiogen into
// its folder (run from elsewhere, --force given) is refused with the run's
// 269 lines naming the folder's file, and changes nothing; the run then
// ends as it would have.
TEST(TiogenLocks, AFolderARunIsWritingIsRefusedAndNothingChanges) {
  constexpr int LINES = 100000;
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir dir;
    writeUnitFiles(dir, wideWindowList(LINES), wideWindow());
    const Folder before = folderOf(dir);
    ChildSetup held;
    held.program = TIOCONV_FAULTS_BINARY;
    held.timeoutSeconds = 120;
    BackgroundRun run(dir.path(), with(mode, {{"TIOCONV_FAULT", "write:12:2:SIGSTOP"}}), held);
    ASSERT_TRUE(run.waitUntilStopped());
    const Folder during = folderOf(dir);

    const RunResult dataSet = tiogen({"--force", "--lines", "50", dir.path()});
    EXPECT_EQ(dataSet.status, 1);
    EXPECT_EQ(dataSet.err, lockedLines(11, dir.file("fort.11"),
                                       "a run is reading this line list; wait for it to end, then run tiogen again"));
    const RunResult window = tiogen({"--control-only", "--force", "--template", dir.file("fort.93"), "--window",
                                     "400:400.001", dir.path()});
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err, lockedLines(12, dir.file("fort.12"), RUN_ADVICE));
    EXPECT_TRUE(folderOf(dir) == during) << "tiogen changed a folder in use";

    run.sendSignal(SIGCONT);
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(nlinesOf(dir), LINES);
    EXPECT_EQ(readFile(dir.file("fort.11")), before.lineList);
  }
}

// A line list that runs elsewhere read (FORT11 naming it, a shared lock on
// it) is not written over by tiogen --force either.
TEST(TiogenLocks, ALineListThatARunReadsIsNotWrittenOver) {
  TempDir dir;
  ASSERT_EQ(tiogen({"--lines", "50", dir.path()}).status, 0);
  const Folder before = folderOf(dir);
  const int fd = open(dir.file("fort.11").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const RunResult refused = tiogen({"--force", "--lines", "60", dir.path()});
  close(fd);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, lockedLines(11, dir.file("fort.11"),
                                     "a run is reading this line list; wait for it to end, then run tiogen again"));
  EXPECT_TRUE(folderOf(dir) == before);
  EXPECT_EQ(tiogen({"--force", "--lines", "60", dir.path()}).status, 0) << "refused with the list free";
}

// --control-only in a folder whose unit 12 holds a finished window: NLINES
// counts those records, the folder is in step, and the next window is
// appended after them, in each mode; the first window's records stay.
TEST(TiogenLocks, AWindowControlBesideRecordsCountsThem) {
  constexpr int FIRST = 20;
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir dir;
    writeUnitFiles(dir, wideWindowList(FIRST), wideWindow());
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    const Bytes firstWindow = readFile(dir.file("fort.12"));

    const RunResult made = tiogen({"--control-only", "--force", "--template", dir.file("fort.93"), "--window",
                                   "400:400.001", dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(lines(made.out).at(1), "tiogen: NLINES 20 counts the records " + dir.file("fort.12") + " already holds");
    EXPECT_EQ(nlinesOf(dir), FIRST);
    EXPECT_EQ(runProgram({TIODUMP_BINARY, "--check", dir.path()}, "/").status, 0);

    const RunResult next = runTioconv(dir.path(), mode);
    ASSERT_EQ(next.status, 0) << next.err;
    const Bytes buffer = readFile(dir.file("fort.12"));
    ASSERT_GT(buffer.size(), firstWindow.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(firstWindow.size())), firstWindow);
    EXPECT_EQ(static_cast<size_t>(nlinesOf(dir)), wholeRecords(buffer, 12).count);
  }
}
