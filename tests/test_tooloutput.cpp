// Every program's standard output is checked: an answer, a summary, a dump
// or a mend's report that a full disk or a closed pipe refuses ends with the
// system's words and a status that is not 0, and a mend whose report cannot
// be written cuts nothing.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

struct Refusal {
  const char* what;
  const char* program;
  std::vector<std::string> arguments;  // DIR for the case's folder
  int status;
};

// A folder that one run has written: units 12 and 14 hold its records.
void writeFinishedRun(const TempDir& dir, int lines) {
  writeUnitFiles(dir, wideWindowList(lines), wideWindow());
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
}

std::vector<std::string> inFolder(std::vector<std::string> arguments, const TempDir& dir) {
  for (std::string& argument : arguments) {
    if (argument.rfind("DIR", 0) == 0) argument.replace(0, 3, dir.path());
  }
  return arguments;
}

std::string refusalLine(const char* program, int error) {
  const std::string path = program;
  return path.substr(path.rfind('/') + 1) + ": cannot write standard output: " + std::strerror(error) + "\n";
}

}  // namespace

// Standard output on /dev/full: every program, its answers included, ends
// with the refusal's line on standard error and its status for it, and the
// files are as before (a mend's report comes before its cut).
TEST(ToolOutput, AFullDiskRefusingStandardOutputFailsEveryProgram) {
  const Refusal cases[] = {
      {"tioconv --help", TIOCONV_BINARY, {"--help"}, 1},
      {"tioconv --version", TIOCONV_BINARY, {"--version"}, 1},
      {"tiogen --help", TIOGEN_BINARY, {"--help"}, 1},
      {"tiogen --version", TIOGEN_BINARY, {"--version"}, 1},
      {"tiogen's summary", TIOGEN_BINARY, {"--lines", "20", "DIR/new"}, 1},
      {"tiopack --help", TIOPACK_BINARY, {"--help"}, 1},
      {"tiopack --version", TIOPACK_BINARY, {"--version"}, 1},
      {"tiodump --help", TIODUMP_BINARY, {"--help"}, 4},
      {"a dump of unit 12", TIODUMP_BINARY, {"DIR/fort.12"}, 4},
      {"a dump of the control record", TIODUMP_BINARY, {"DIR/fort.93"}, 4},
      {"a CSV export of unit 14", TIODUMP_BINARY, {"--csv", "DIR/fort.14"}, 4},
      {"--check", TIODUMP_BINARY, {"--check", "DIR"}, 4},
      {"--repair that would cut", TIODUMP_BINARY, {"--repair", "--records", ":1", "DIR/fort.12"}, 4},
      {"--set-nlines", TIODUMP_BINARY, {"--set-nlines", "3", "DIR/fort.93"}, 4},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFinishedRun(dir, 30);
    const Files before = filesOf(dir);
    ChildSetup setup;
    setup.program = c.program;
    setup.arguments = inFolder(c.arguments, dir);
    setup.stdoutPath = "/dev/full";
    const RunResult run = runTioconvWith(dir.path(), setup);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, refusalLine(c.program, ENOSPC));
    if (std::string(c.what) != "--set-nlines") {
      EXPECT_TRUE(filesOf(dir) == before) << "changed by a program whose report was refused";
    }
    EXPECT_FALSE(fileExists(dir.file("fort.12.cut-40"))) << "bytes kept for a cut that was not made";
  }
}

// A CSV export into a pipe whose reader has gone: the export stops at the
// first refused block (it never walks the rest of the file), says the
// broken pipe, and exits 4 rather than dying of SIGPIPE; the same answer
// goes through tioconv's own --help.
TEST(ToolOutput, AClosedPipeIsARefusedWriteWithItsOwnWords) {
  TempDir dir;
  writeFinishedRun(dir, 40000);
  const Refusal cases[] = {
      {"an export of unit 12", TIODUMP_BINARY, {"--csv", "DIR/fort.12"}, 4},
      {"tioconv --help", TIOCONV_BINARY, {"--help"}, 1},
      {"tiogen --version", TIOGEN_BINARY, {"--version"}, 1},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSetup setup;
    setup.program = c.program;
    setup.arguments = inFolder(c.arguments, dir);
    setup.stdoutReaderGone = true;
    const RunResult run = runTioconvWith(dir.path(), setup);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, refusalLine(c.program, EPIPE));
  }
}
