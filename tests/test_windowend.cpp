// Where the conversion loop stops short of a complete run: a line list out
// of order at the window's end or inside the converted span (74), and a
// line count that the pipeline's int32 NLINES could not hold (75). Either
// way the control record keeps its old count, and both modes leave the same
// files, report and status.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr double WLCODESTEP = 4.999998750699306e-7;
constexpr int32_t INT32_LARGEST = std::numeric_limits<int32_t>::max();
// Records the block-buffered mode reads at a time, and converts in one batch.
constexpr int SPAN = 65536;
constexpr int BATCH = 8192;

// Runs the files made by `make` once in each mode; the record-by-record
// outcome, after expecting the block-buffered one to be the same.
template <typename Make>
RunOutcome runInBothModes(Make make, const std::map<std::string, std::string>& env = {}) {
  RunOutcome outcomes[2];
  for (int blocks = 0; blocks < 2; ++blocks) {
    TempDir dir;
    make(dir);
    std::map<std::string, std::string> modeEnv = env;
    if (blocks == 1) modeEnv.emplace("FORTBUFFERED", "1");
    outcomes[blocks] = outcomeOf(dir, runTioconv(dir.path(), modeEnv));
  }
  expectSameOutcome(outcomes[0], outcomes[1]);
  return outcomes[0];
}

// The wide window (testkit), and a list of lines at consecutive codes from
// just above 400 nm, but for the codes given by record number. Every code
// lies at or above the window's start, so the search starts the loop at
// record 1, whatever the codes after it.
const int32_t FIRST_CODE = static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1;
const int32_t BEYOND = FIRST_CODE + 2000000;  // about 1087 nm

Bytes listWith(int count, const std::vector<std::pair<int, int32_t>>& codes) {
  Bytes list = packedList(count, FIRST_CODE, 1);
  for (const auto& [record, code] : codes) {
    const size_t at = static_cast<size_t>(record - 1) * 16;
    for (int i = 0; i < 4; ++i) list[at + static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint32_t>(code) >> (8 * i));
  }
  return list;
}

int32_t codeOf(int record) { return FIRST_CODE + record - 1; }

std::string notSortedDetail(int record, int32_t code, int32_t nextCode) {
  return "code " + std::to_string(code) + " of record " + std::to_string(record) + " is followed by code " +
         std::to_string(nextCode) + " of record " + std::to_string(record + 1);
}

}  // namespace

// From ISTART on no code may be lower than the one before it, and the record
// after the first one beyond the window may not lie lower than it: either
// stops the run with 74 at the first record out of order, the records
// before it appended and the control record unchanged. Equal codes are in
// order. Cases at the ends of the blocks and batches of the block-buffered
// mode, where the record after lies in the next block or the next batch.
TEST(WindowEnd, ListOutOfOrderStopsWith74InBothModes) {
  struct Case {
    const char* what;
    int lines;
    std::vector<std::pair<int, int32_t>> codes;  // record, code
    int faultRecord;     // the first record of the pair out of order; 0: none
    int32_t faultCode;   // its code
    int32_t nextCode;    // the code of the record after it
    size_t converted;    // compact records appended
  };
  const Case cases[] = {
      {"lower after the record beyond the window", 40, {{11, BEYOND}, {12, codeOf(5)}}, 11, BEYOND, codeOf(5), 10},
      // The damaged code of the issue: one bit set, the window ends early.
      {"one bit set in a code", 40, {{20, codeOf(20) | (1 << 28)}}, 20, codeOf(20) | (1 << 28), codeOf(21), 19},
      {"lower inside the span", 40, {{7, codeOf(3)}}, 6, codeOf(6), codeOf(3), 6},
      {"the first record higher than the next", 40, {{1, codeOf(9)}}, 1, codeOf(9), codeOf(2), 1},
      // Records 1 to 10 below the window, 11 beyond it, 12 inside: stopped
      // before its first append, so no journal is left.
      {"the window's first record beyond it and the next lower", 40,
       {{1, FIRST_CODE - 20}, {2, FIRST_CODE - 19}, {3, FIRST_CODE - 18}, {4, FIRST_CODE - 17}, {5, FIRST_CODE - 16},
        {6, FIRST_CODE - 15}, {7, FIRST_CODE - 14}, {8, FIRST_CODE - 13}, {9, FIRST_CODE - 12}, {10, FIRST_CODE - 11},
        {11, BEYOND}},
       11, BEYOND, codeOf(12), 0},
      // Block-buffered, records 1 .. SPAN are the first block.
      {"beyond the window at the end of a block", SPAN + 10, {{SPAN, BEYOND}, {SPAN + 1, codeOf(SPAN - 1)}}, SPAN,
       BEYOND, codeOf(SPAN - 1), SPAN - 1},
      {"lower at the start of a block", SPAN + 10, {{SPAN + 1, codeOf(100)}}, SPAN, codeOf(SPAN), codeOf(100), SPAN},
      {"lower at the start of a batch", 3 * BATCH, {{BATCH + 1, codeOf(BATCH - 1)}}, BATCH, codeOf(BATCH),
       codeOf(BATCH - 1), BATCH},
      {"equal codes, and equal after the window's end at a block's end", SPAN + 10,
       {{5, codeOf(4)}, {6, codeOf(4)}, {SPAN, BEYOND}, {SPAN + 1, BEYOND}, {SPAN + 2, codeOf(3)}}, 0, 0, 0,
       SPAN - 1},
      {"lower after the window's end, but not the next record", 40, {{11, BEYOND}, {12, BEYOND + 1}, {13, 0}}, 0,
       0, 0, 10},
      {"beyond the window as the list's last record", 40, {{40, BEYOND}}, 0, 0, 0, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ControlFields control = wideWindow();
    const RunOutcome outcome = runInBothModes([&](const TempDir& dir) { writeUnitFiles(dir, listWith(c.lines, c.codes), control); });
    EXPECT_EQ(records(outcome.compact).size(), c.converted);
    EXPECT_EQ(records(outcome.full).size(), c.converted);
    if (c.faultRecord == 0) {
      EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
      EXPECT_EQ(withoutAirWarning(outcome.run.err), "");
      continue;
    }
    EXPECT_EQ(outcome.run.status, 74);
    EXPECT_EQ(withoutAirWarning(outcome.run.err), failureDiagnostic(74, "line list not sorted", 11, "DIR/fort.11", 0,
                                                 notSortedDetail(c.faultRecord, c.faultCode, c.nextCode)));
    EXPECT_TRUE(outcome.control == framed(controlRecord(control))) << "the control record counts the run";
    EXPECT_EQ(outcome.journalLeft, c.converted > 0) << "a journal without an append, or an append without one";
  }
}

// NLINES is an int32: the line that would take it past 2147483647 is not
// appended, and the run stops with 75, the control record unchanged. Unit 12
// is /dev/null here: no file could hold the records such an NLINES counts,
// and a device is not held to the count. Unit 14 shows where the run
// stopped. The window holds the list's 5 records.
TEST(WindowEnd, LineCountThatWouldPassInt32StopsWith75InBothModes) {
  struct Case {
    int32_t NLINES;
    int status;
    size_t converted;
    int stoppedAt;  // the record not converted
  };
  const Case cases[] = {
      {INT32_LARGEST - 5, 0, 5, 0},
      {INT32_LARGEST - 3, 75, 3, 4},
      {INT32_LARGEST, 75, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("NLINES " + std::to_string(c.NLINES));
    ControlFields control;
    control.NLINES = c.NLINES;
    const RunOutcome outcome = runInBothModes(
        [&](const TempDir& dir) {
          writeUnitFiles(dir, packedList(5, 12425215, 10), ControlFields{});
          writeFile(dir.file("fort.93"), framed(controlRecord(control)));
        },
        {{"FORT12", "/dev/null"}});
    EXPECT_EQ(outcome.run.status, c.status);
    EXPECT_EQ(records(outcome.full).size(), c.converted);
    const int32_t nlines = i32At(records(outcome.control).at(0), 0);
    if (c.status == 0) {
      EXPECT_EQ(nlines, INT32_LARGEST);
      EXPECT_EQ(lines(outcome.run.out).back(), "2147483647 LINES WRITTEN ON TAPE 12");
      continue;
    }
    EXPECT_EQ(nlines, c.NLINES) << "the control record counts the run";
    EXPECT_EQ(outcome.journalLeft, c.converted > 0) << "a journal without an append, or an append without one";
    EXPECT_EQ(withoutAirWarning(outcome.run.err),
              failureDiagnostic(75, "line count would pass 2147483647", 12, "/dev/null", 0,
                                "NLINES = 2147483647 cannot count record " + std::to_string(c.stoppedAt) +
                                    " of the line list"));
  }
}
