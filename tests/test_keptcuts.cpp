// tiodump's mends keep what they cut: the bytes go into a file beside the
// unit before the cut, and the command printed with its name puts them back
// byte for byte. A file with other hard links (another folder's line
// buffer) is not mended unasked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

RunResult tiodump(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{TIODUMP_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, "/");
}

// The kept file and the command that puts it back, from a mend's first line.
struct KeptLine {
  std::string kept;
  std::string command;
};

KeptLine keptLineOf(const std::string& out) {
  static const std::regex line(".*: the [0-9]+ bytes from offset [0-9]+ on are kept in (.+); to put them back: (.+)");
  const std::vector<std::string> all = lines(out);
  std::smatch found;
  if (all.empty() || !std::regex_match(all[0], found, line)) return {};
  return {found[1], found[2]};
}

// A folder whose units 12 and 14 hold one finished run's records.
void writeFinishedRun(const TempDir& dir, int lines) {
  writeUnitFiles(dir, wideWindowList(lines), wideWindow());
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
}

}  // namespace

// Each kind of cut, by the frame rule of each unit: the kept file holds
// exactly the bytes cut, synced beside the unit; the command printed, run
// as printed, makes the file what it was. The same cut again keeps its
// bytes under the next free name.
TEST(KeptCuts, EveryCutIsKeptAndThePrintedCommandRestoresItByteForByte) {
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> options;
    Bytes tail;  // appended to the finished run's file first
  };
  const Case cases[] = {
      {"records after the count", "fort.12", {"--records", ":2"}, {}},
      {"a zero-filled tail of unit 14", "fort.14", {}, Bytes(4096, 0)},
      {"a control record followed by a piece", "fort.93", {}, {7, 0, 0, 0, 'x'}},
      {"unit 12 emptied", "fort.12", {"--records", ":0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFinishedRun(dir, 5);
    const std::string path = dir.file(c.file);
    Bytes original = readFile(path);
    original.insert(original.end(), c.tail.begin(), c.tail.end());
    writeFile(path, original);

    std::vector<std::string> arguments{"--repair"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(path);
    const RunResult cut = tiodump(arguments);
    ASSERT_EQ(cut.status, 0) << cut.err;
    const KeptLine kept = keptLineOf(cut.out);
    ASSERT_FALSE(kept.kept.empty()) << cut.out;
    const size_t left = readFile(path).size();
    ASSERT_LT(left, original.size());
    EXPECT_EQ(readFile(kept.kept), Bytes(original.begin() + static_cast<long>(left), original.end()));

    ASSERT_EQ(runAsPrinted(kept.command, dir.path()).status, 0);
    EXPECT_EQ(readFile(path), original) << "not put back byte for byte";

    const RunResult again = tiodump(arguments);
    ASSERT_EQ(again.status, 0) << again.err;
    const KeptLine second = keptLineOf(again.out);
    EXPECT_EQ(second.kept, kept.kept + "-2") << "a kept file written over";
    EXPECT_EQ(readFile(second.kept), readFile(kept.kept));
    ASSERT_EQ(runAsPrinted(second.command, dir.path()).status, 0);
    EXPECT_EQ(readFile(path), original) << "not put back byte for byte";
  }
}

// A line buffer shared by a hard link with a finished folder: the other
// folder's 72 mend, run as printed, is refused with the count of names and
// changes nothing in either folder; with --linked it cuts, says so first,
// and the kept bytes give the finished folder its buffer back. In both modes.
TEST(KeptCuts, AMendOfAFileWithOtherHardLinksIsRefusedUnlessAskedFor) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir finished;
    writeFinishedRun(finished, 20);
    TempDir other;
    writeUnitFiles(other, wideWindowList(20), wideWindow());
    ASSERT_EQ(unlink(other.file("fort.12").c_str()), 0);
    ASSERT_EQ(link(finished.file("fort.12").c_str(), other.file("fort.12").c_str()), 0);
    const Files before = filesOf(finished);

    const RunResult refused = runTioconv(other.path(), mode);
    ASSERT_EQ(refused.status, 72) << refused.err;
    const std::string mend = mendCommandOf(refused.err);
    const RunResult unasked = runAsPrinted(mend, other.path());
    EXPECT_EQ(unasked.status, 2);
    EXPECT_EQ(unasked.err, "tiodump: " + other.file("fort.12") +
                               " has 2 names (hard links): a mend changes it under every one of them, in every "
                               "folder that holds one (find / -samefile " +
                               other.file("fort.12") + " lists them); nothing was changed (--linked mends it all "
                               "the same)\n");
    EXPECT_TRUE(filesOf(finished) == before) << "the finished folder changed";

    const RunResult asked = tiodump({"--repair", "--records", ":0", "--linked", other.file("fort.12")});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(lines(asked.out).at(0).find(other.file("fort.12") + " has 2 names (hard links)"), 0u) << asked.out;
    EXPECT_TRUE(readFile(finished.file("fort.12")).empty());
    const std::string kept = lines(asked.out).at(1);
    ASSERT_EQ(runAsPrinted(kept.substr(kept.find("cat ")), other.path()).status, 0);
    EXPECT_TRUE(filesOf(finished) == before) << "not put back by the kept bytes";
  }
}
