// The command line: --help, -h and --version answer, anything else is
// refused with status 2, and neither opens a file of the run. Run on a
// complete set of unit files, which must stay byte for byte as they were,
// and watched with inotify, which sees every open in the directory.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "console/version.h"
#include "testkit.h"

using namespace testkit;

namespace {

const char* const UNIT_NAMES[] = {"fort.11", "fort.12", "fort.14", "fort.48", "fort.93"};

std::map<std::string, Bytes> unitFilesOf(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const char* name : UNIT_NAMES) files[name] = readFile(dir.file(name));
  return files;
}

// Counts the opens of files in one directory while it lives.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool ready() const { return fd_ >= 0; }
  // Opens seen since the last call.
  int opens() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        count += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

RunResult tioconvWith(const std::string& cwd, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TIOCONV_BINARY);
  return runProgram(arguments, cwd);
}

const char REFUSAL_USAGE[] = "; usage: tioconv [--help | --version]\n";

}  // namespace

TEST(Arguments, AnswerOrRefuseWithoutOpeningAnyFile) {
  TempDir dir;
  writeUnitFiles(dir, packedList(3, 12429219, 500), {});
  const std::map<std::string, Bytes> before = unitFilesOf(dir);
  OpenWatch watch(dir.path());
  ASSERT_TRUE(watch.ready());

  const RunResult help = tioconvWith(dir.path(), {"--help"});
  const RunResult shortHelp = tioconvWith(dir.path(), {"-h"});
  const RunResult version = tioconvWith(dir.path(), {"--version"});
  EXPECT_EQ(watch.opens(), 0);

  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: tioconv [--help | --version]\n", 0), 0u) << help.out;
  for (const char* topic : {"FORTn", "fort.n", "unit 11", "unit 12", "unit 14", "unit 48", "unit 93",
                            "FORTBUFFERED", "run it again", "Exit status", "tioconv(1)"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  // A usage summary that fits a terminal; the details are in tioconv(1).
  EXPECT_LE(lines(help.out).size(), 25u) << help.out;
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);
  EXPECT_EQ(shortHelp.err, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tioconv " TIOCONV_VERSION "\n");
  EXPECT_EQ(version.err, "");

  struct Refused {
    std::vector<std::string> arguments;
    const char* shown;  // the argument the refusal names
  };
  const Refused refused[] = {
      {{"--foo"}, "--foo"},
      {{"-v"}, "-v"},
      {{""}, ""},
      {{"--"}, "--"},
      {{"--HELP"}, "--HELP"},
      {{"--help=yes"}, "--help=yes"},
      {{"fort.11"}, "fort.11"},
      {{"--help", "--version"}, "--version"},
      {{"--version", "fort.93"}, "fort.93"},
      {{"x", "--help"}, "x"},
      {{"two\nlines"}, "two\\x0alines"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.shown);
    const RunResult run = tioconvWith(dir.path(), c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("tioconv: unexpected argument \"") + c.shown + "\"" + REFUSAL_USAGE);
    EXPECT_EQ(watch.opens(), 0);
  }
  EXPECT_EQ(unitFilesOf(dir), before);

  // The watch does see a run: without arguments, it converts as ever.
  const RunResult run = tioconvWith(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(watch.opens(), 0);
  EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), 3u);
}
