// What a record-by-record run asks of the system, line by line: each compact
// and each full record its own write, the line list read a block at a time,
// and nothing else that grows with the lines (a trace by strace, where it
// is installed and may trace). And where a read of the list that the system
// refuses part-way through a block stops the run: at the record it reached,
// after the records before it, as a read of each record alone stops. And
// that a block-buffered window of a few lines reads one page of the list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;
constexpr size_t PACKED = 16;
constexpr int BLOCK_RECORDS = 65536;  // records of unit 11 per read

// The calls of one traced run, sorted by what they are to the run.
struct CallTally {
  int compactWrites = 0;  // writes to unit 12 of exactly one framed compact record
  int fullWrites = 0;     // writes to unit 14 of exactly one framed full record
  int otherUnitWrites = 0;
  int outOfOrder = 0;     // full records not written right after their compact one
  int blockReads = 0;     // reads of unit 11 of more than one record
  int64_t blockBytes = 0;  // the bytes those reads asked for
  int recordReads = 0;    // reads of unit 11 of one record (the window search's)
  int threads = 0;
  std::vector<std::string> others;
};

// Where a call's result starts: after its closing parenthesis, the spaces
// strace pads it with and "= ".
size_t resultStart(const std::string& call) {
  const size_t at = call.rfind("= ");
  return at == std::string::npos ? std::string::npos : at + 2;
}

std::string resultOf(const std::string& call) {
  const size_t at = resultStart(call);
  return at == std::string::npos ? "" : call.substr(at);
}

// The arguments of a call as strace -s 0 shows them (no strings, so no
// commas but those between arguments).
std::vector<std::string> argumentsOf(const std::string& call) {
  std::vector<std::string> args;
  const size_t open = call.find('(');
  const size_t result = resultStart(call);
  if (open == std::string::npos || result == std::string::npos) return args;
  const size_t close = call.rfind(')', result);
  if (close == std::string::npos || close < open) return args;
  const std::string inside = call.substr(open + 1, close - open - 1);
  for (size_t from = 0;;) {
    const size_t comma = inside.find(", ", from);
    args.push_back(inside.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return args;
}

CallTally tallyOf(const std::vector<TracedCall>& calls) {
  CallTally tally;
  std::string list, compact, full;  // the units' descriptors
  std::vector<std::string> threads;
  int compactAhead = 0;  // compact records written whose full record is not
  for (const TracedCall& traced : calls) {
    const std::string& call = traced.call;
    if (std::find(threads.begin(), threads.end(), traced.thread) == threads.end()) threads.push_back(traced.thread);
    const std::string name = call.substr(0, call.find('('));
    const std::vector<std::string> args = argumentsOf(call);
    if (name == "openat" && args.size() >= 2) {
      const std::string fd = resultOf(call);
      if (args[1].ends_with("/fort.11\"")) list = fd;
      if (args[1].ends_with("/fort.12\"")) compact = fd;
      if (args[1].ends_with("/fort.14\"")) full = fd;
    }
    if (name == "write" && args.size() == 3 && (args[0] == compact || args[0] == full)) {
      const size_t length = args[0] == compact ? COMPACT_FRAMED : FULL_FRAMED;
      const bool oneRecord = args[2] == std::to_string(length) && resultOf(call) == args[2];
      if (!oneRecord) {
        ++tally.otherUnitWrites;
      } else if (args[0] == compact) {
        ++tally.compactWrites;
        ++compactAhead;
      } else {
        ++tally.fullWrites;
        if (--compactAhead != 0) ++tally.outOfOrder;
      }
      continue;
    }
    if (name == "pread64" && args.size() == 4 && args[0] == list) {
      const bool record = args[2] == std::to_string(PACKED);
      ++(record ? tally.recordReads : tally.blockReads);
      if (!record) tally.blockBytes += std::stoll(args[2]);
      continue;
    }
    // The sanitizer runtime's allocator maps memory as it grows.
    if (ADDRESS_SANITIZER && (name == "mmap" || name == "munmap" || name == "madvise")) continue;
    tally.others.push_back(call);
  }
  tally.threads = static_cast<int>(threads.size());
  return tally;
}

struct Traced {
  bool traced = false;  // strace could trace the run
  RunResult run;
  CallTally tally;
};

Traced traceRun(int lines, const ControlFields& control, const Environment& mode) {
  TempDir dir;
  writeUnitFiles(dir, wideWindowList(lines), control);
  const std::string trace = dir.file("trace");
  Traced result;
  result.run = runProgram({TIOCONV_STRACE, "-f", "-qq", "-s", "0", "-o", trace, TIOCONV_BINARY}, dir.path(), mode);
  const Bytes text = fileExists(trace) ? readFile(trace) : Bytes();
  const std::vector<TracedCall> calls = wholeCallsOf(std::string(text.begin(), text.end()));
  result.traced = !calls.empty();
  result.tally = tallyOf(calls);
  return result;
}

Traced traceRecordByRecord(int lines, int32_t linout) { return traceRun(lines, wideWindow(linout), RECORD_BY_RECORD); }

std::string listed(const std::vector<std::string>& calls, size_t from) {
  std::string text;
  for (size_t i = from; i < calls.size() && i < from + 40; ++i) text += calls[i] + "\n";
  return text;
}

}  // namespace

// Two runs of each LINOUT, of 1000 lines and of one block and 1000 lines
// more: each line is one write of its compact record and, with LINOUT 0,
// one of its full record right after it; the list is read at most once per
// block; one
// thread; and the calls besides those are the same few in both runs but
// for the window search's probes, which grow with the logarithm of the
// list (a read of a record and a trace line on standard output each).
TEST(SystemCalls, RecordByRecordEachLineIsItsOwnWritesAndNothingElse) {
  if (*TIOCONV_STRACE == '\0') GTEST_SKIP() << "strace was not found when the build was configured (Debian: strace)";
  const int small = 1000;
  const int large = BLOCK_RECORDS + 1000;
  // The four traced runs at once, each in a directory of its own: a run is
  // slow under strace.
  const auto traced = [](int lines, int32_t linout) { return std::async(std::launch::async, traceRecordByRecord, lines, linout); };
  std::future<Traced> runs[2][2] = {{traced(small, -1), traced(large, -1)}, {traced(small, 0), traced(large, 0)}};
  for (const int32_t linout : {-1, 0}) {
    SCOPED_TRACE("LINOUT " + std::to_string(linout));
    const Traced few = runs[linout + 1][0].get();
    if (!few.traced) GTEST_SKIP() << "strace cannot trace here: " << few.run.err;
    const Traced many = runs[linout + 1][1].get();
    ASSERT_EQ(few.run.status, 0) << few.run.err;
    ASSERT_EQ(many.run.status, 0) << many.run.err;
    for (const auto& [lines, traced] : {std::pair{small, &few.tally}, std::pair{large, &many.tally}}) {
      SCOPED_TRACE(std::to_string(lines) + " lines");
      EXPECT_EQ(traced->compactWrites, lines);
      EXPECT_EQ(traced->fullWrites, linout >= 0 ? lines : 0);
      EXPECT_EQ(traced->otherUnitWrites, 0);
      // Each line's full record right after its compact one.
      EXPECT_EQ(traced->outOfOrder, 0);
      EXPECT_GE(traced->blockReads, 1);
      // The first block in two reads: 256 records, then the rest of it.
      EXPECT_LE(traced->blockReads, (lines + BLOCK_RECORDS - 1) / BLOCK_RECORDS + 1);
      EXPECT_LE(traced->recordReads, 64) << "the window search reads a record per probe";
      EXPECT_EQ(traced->threads, 1);
    }
    const int probesMore = many.tally.recordReads - few.tally.recordReads;
    EXPECT_GE(probesMore, 0);
    EXPECT_LE(probesMore, 10);
    EXPECT_LE(many.tally.others.size(), few.tally.others.size() + static_cast<size_t>(probesMore))
        << "calls beyond those of the smaller run:\n"
        << listed(many.tally.others, few.tally.others.size());
  }
}

// A stretch of the list that the system refuses to read, from its first
// damaged byte to the end of the record holding it, in a list of two
// blocks: the read of the block that reaches it comes back short there and
// the next is refused. Both modes stop with 39 at the record holding the
// first damaged byte, with every record before it converted and written,
// exactly as a read of each record alone stops.
TEST(SystemCalls, ARefusedReadStopsAtTheRecordItReaches) {
  constexpr int LINES = BLOCK_RECORDS + 4464;
  struct Case {
    const char* what;
    int record;   // the record holding the first damaged byte
    int byte;     // of it
  };
  const Case cases[] = {
      {"inside the first block", 3000, 0},
      {"half of the record arrived", 3000, 8},
      {"the first record of the second block", BLOCK_RECORDS + 1, 0},
      {"inside the second block", BLOCK_RECORDS + 2000, 4},
  };
  TempDir whole;
  writeUnitFiles(whole, wideWindowList(LINES), wideWindow(0));
  ASSERT_EQ(runTioconv(whole.path()).status, 0);
  const Bytes compact = readFile(whole.file("fort.12"));
  const Bytes full = readFile(whole.file("fort.14"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RunOutcome> outcomes;
    for (const auto& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
      SCOPED_TRACE(mode.empty() ? "record by record" : "block-buffered");
      TempDir dir;
      writeUnitFiles(dir, wideWindowList(LINES), wideWindow(0));
      const std::string list = dir.file("fort.11");
      const size_t from = (static_cast<size_t>(c.record) - 1) * PACKED + static_cast<size_t>(c.byte);
      // The list's reads refused from byte `from` to the end of its record.
      std::map<std::string, std::string> env = mode;
      env.emplace("TIOCONV_FAULT", "readat:11:@" + std::to_string(from) + "-" +
                                       std::to_string(static_cast<size_t>(c.record) * PACKED) + ":EIO");
      const RunResult run = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), env);
      EXPECT_EQ(run.status, 39);
      EXPECT_EQ(run.err, failureDiagnostic(39, "error during read", 11, list, EIO));
      const size_t before = static_cast<size_t>(c.record) - 1;
      EXPECT_TRUE(readFile(dir.file("fort.12")) == Bytes(compact.begin(), compact.begin() + before * COMPACT_FRAMED))
          << "unit 12 does not hold exactly the " << before << " records before";
      EXPECT_TRUE(readFile(dir.file("fort.14")) == Bytes(full.begin(), full.begin() + before * FULL_FRAMED))
          << "unit 14 does not hold exactly the " << before << " records before";
      outcomes.push_back(outcomeOf(dir, run));
    }
    expectSameOutcome(outcomes[0], outcomes[1]);
  }
}

// A block-buffered run whose window holds the list's first few lines, of a
// list of two blocks: it reads one page of the list (the first read's 256
// records) and nothing after it, and starts no thread.
TEST(SystemCalls, AWindowOfAFewLinesReadsOnePageOfTheList) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ControlFields control = wideWindow(-1);
  control.WLEND = 400.001;  // the first few codes of the list
  const Traced traced = traceRun(2 * BLOCK_RECORDS, control, IN_BLOCKS);
  if (!traced.traced) GTEST_SKIP() << "strace cannot trace here: " << traced.run.err;
  ASSERT_EQ(traced.run.status, 0) << traced.run.err;
  EXPECT_EQ(traced.tally.blockReads, 1);
  EXPECT_EQ(traced.tally.blockBytes, 256 * static_cast<int64_t>(PACKED));
  EXPECT_EQ(traced.tally.threads, 1);
}
