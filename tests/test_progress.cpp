// The progress line: shown on a terminal only, after about a second, redrawn
// at most four times a second, erased at the end; the clock it reads is the
// test's own, so no test waits for a real second. Off a terminal, and on one
// before the first second, a run prints and writes exactly the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/progress.h"
#include "testkit.h"

using namespace testkit;

namespace {

// A door whose clock is the test's: it reads FAKE_NOW.
double FAKE_NOW = 0.0;
class FakeClockDoor : public tio::SystemDoor {
 public:
  double monotonicSeconds() const override { return FAKE_NOW; }
};
FakeClockDoor FAKE_CLOCK;

// A window of records 1..40000: the first record past it is 40001.
int LOOKUPS = 0;
int64_t windowEndAt40001(const void*) {
  ++LOOKUPS;
  return 40001;
}
constexpr tio::WindowEndLookup WINDOW_END{windowEndAt40001, nullptr};

// What this process writes to standard error while it lives.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    if (pipe(pipe_) != 0) ADD_FAILURE() << "no pipe";
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    saved_ = dup(STDERR_FILENO);
    dup2(pipe_[1], STDERR_FILENO);
  }
  ~CapturedStandardError() { restore(); }

  // Everything written so far, taken out of the pipe.
  std::string take() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
    saved_ = -1;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace

// A window of 40000 lines from record 1; checks at the given records.
// Nothing before a second; then a line with the lines done of all, the rate
// and the time left; none again within a quarter of a second; a redraw at
// the quarter; the window's end looked up once; the erase at the end.
TEST(Progress, LinesDoneRateAndTimeLeftShownAfterASecondRedrawnAtMostFourTimesASecond) {
  CapturedStandardError err;
  LOOKUPS = 0;
  FAKE_NOW = 100.0;
  tio::Console console(FAKE_CLOCK);
  tio::Progress p = tio::startProgress(console, 1, WINDOW_END, true, FAKE_CLOCK);
  EXPECT_EQ(p.checkAt, 1 + 4096);
  struct Check {
    double now;
    int64_t record;
    std::string shown;
  };
  const Check checks[] = {
      {100.5, 4001, ""},
      {101.0, 8001, "\rtioconv: 8000 of 40000 lines (20.0%), 8000 lines/s, 4 s left\033[K"},
      {101.2, 9001, ""},
      {101.25, 10001, "\rtioconv: 10000 of 40000 lines (25.0%), 8000 lines/s, 4 s left\033[K"},
      {105.0, 20001, "\rtioconv: 20000 of 40000 lines (50.0%), 4000 lines/s, 5 s left\033[K"},
      {300.0, 39001, "\rtioconv: 39000 of 40000 lines (97.5%), 195 lines/s, 5 s left\033[K"},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE("at " + std::to_string(c.now));
    FAKE_NOW = c.now;
    tio::progressCheck(p, c.record);
    EXPECT_EQ(err.take(), c.shown);
  }
  EXPECT_EQ(LOOKUPS, 1);
  tio::endProgress(p);
  EXPECT_EQ(err.take(), "\r\033[K");
  EXPECT_EQ(p.checkAt, INT64_MAX);
  console.eraseProgressLine();  // erased once only
  EXPECT_EQ(err.take(), "");
}

// The time left in seconds, minutes or hours; a window whose end cannot be
// looked up shows the lines done and the rate alone.
TEST(Progress, TimeLeftInItsUnitsAndNoTotalWhenTheEndIsNotKnown) {
  CapturedStandardError err;
  struct Case {
    int64_t end;     // what the lookup gives
    int64_t record;  // checked at 2 s from record 1
    std::string shown;
  };
  const Case cases[] = {
      {1001, 101, "\rtioconv: 100 of 1000 lines (10.0%), 50 lines/s, 18 s left\033[K"},
      {100001, 1001, "\rtioconv: 1000 of 100000 lines (1.0%), 500 lines/s, 3 min 18 s left\033[K"},
      {10000001, 1001, "\rtioconv: 1000 of 10000000 lines (0.0%), 500 lines/s, 5 h 33 min left\033[K"},
      {0, 1001, "\rtioconv: 1000 lines, 500 lines/s\033[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    FAKE_NOW = 10.0;
    tio::Console console(FAKE_CLOCK);
    const int64_t end = c.end;
    tio::Progress p = tio::startProgress(
        console, 1, {[](const void* context) { return *static_cast<const int64_t*>(context); }, &end}, true, FAKE_CLOCK);
    FAKE_NOW = 12.0;
    tio::progressCheck(p, c.record);
    EXPECT_EQ(err.take(), c.shown);
    tio::endProgress(p);
    err.take();
  }
}

// The next check is aimed about 0.05 s ahead at the rate seen since the
// last, never fewer than 256 records ahead nor more than 2^22.
TEST(Progress, NextCheckFollowsTheRateWithinItsBounds) {
  CapturedStandardError err;
  struct Case {
    const char* what;
    double seconds;  // since the start
    int64_t record;  // the check's record; the start was record 1
    int64_t ahead;   // checkAt - record after it
  };
  const Case cases[] = {
      {"4096 records in 0.5 s", 0.5, 4097, 409},
      {"no time passed", 0.0, 4097, int64_t{1} << 22},
      {"4096 records in 100 s", 100.0, 4097, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FAKE_NOW = 50.0;
    tio::Console console(FAKE_CLOCK);
    tio::Progress p = tio::startProgress(console, 1, WINDOW_END, true, FAKE_CLOCK);
    FAKE_NOW = 50.0 + c.seconds;
    tio::progressCheck(p, c.record);
    EXPECT_EQ(p.checkAt - c.record, c.ahead);
    tio::endProgress(p);
  }
  err.take();
}

// Off a terminal the clock is never read and nothing is drawn or erased.
TEST(Progress, OffATerminalNeverLooksAtTheClock) {
  CapturedStandardError err;
  tio::Console console(FAKE_CLOCK);
  class ClockNotToRead : public tio::SystemDoor {
   public:
    double monotonicSeconds() const override {
      ADD_FAILURE() << "the clock was read";
      return 0.0;
    }
  };
  const ClockNotToRead clock;
  tio::Progress p = tio::startProgress(console, 1, WINDOW_END, false, clock);
  EXPECT_EQ(p.checkAt, INT64_MAX);
  tio::endProgress(p);
  EXPECT_EQ(err.take(), "");
}

namespace {

// Runs tioconv in `cwd` with standard error on a new terminal (standard
// output to a file); returns what the terminal received.
std::string runWithTerminalStderr(const std::string& cwd, const std::map<std::string, std::string>& env) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    const int out = open((cwd + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0 || dup2(slave, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const char* unit : {"FORT11", "FORT12", "FORT14", "FORT48", "FORT93", "FORTBUFFERED"}) unsetenv(unit);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(TIOCONV_BINARY, TIOCONV_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {  // until the child has closed the terminal (EIO) or ended
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? shown : "run failed: " + shown;
}

}  // namespace

// A short run on a terminal (under the second before the line is first
// shown, on any machine but a very slow one) prints the same report and
// writes the same files as one off it (block-buffered there, which writes
// the same, only faster); whatever the terminal receives is the progress
// line, erased at the end.
TEST(Progress, ATerminalChangesNothingElse) {
  TempDir onTerminal, offTerminal;
  ASSERT_EQ(runProgram({TIOGEN_BINARY, "--lines", "20000", "--window", "400:800", "--ifvac", "1", onTerminal.path()}, "/").status, 0);
  for (const char* unit : {"fort.11", "fort.12", "fort.14", "fort.48", "fort.93"}) {
    writeFile(offTerminal.file(unit), readFile(onTerminal.file(unit)));
  }
  const std::string shown = runWithTerminalStderr(onTerminal.path(), {});
  const RunResult plain = runTioconv(offTerminal.path(), {{"FORTBUFFERED", "1"}});

  if (!shown.empty()) {
    EXPECT_EQ(shown.rfind("\rtioconv: ", 0), 0u) << shown;
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "progress line not erased at the end";
  }
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(readFile(onTerminal.file("stdout.txt")), Bytes(plain.out.begin(), plain.out.end()));
  for (const char* unit : {"fort.12", "fort.14", "fort.93"}) {
    EXPECT_TRUE(readFile(onTerminal.file(unit)) == readFile(offTerminal.file(unit))) << unit;
  }
}
