// The synthesis control record, unit 93: the shapes of file a run refuses
// and the ones it accepts, the rewrite that leaves exactly one record with
// NLINES raised and every other bit as read, and the fields a run cannot
// compute with.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t CONTROL_LENGTH = 2848;

// A run with one line in the window and records already in both outputs,
// so a refused control file shows whether anything was appended.
void writeRunWithControlFile(const TempDir& dir, const Bytes& controlFile) {
  writeUnitFiles(dir, packedLine({}), {});
  writeFile(dir.file("fort.12"), framed(Bytes(32, 0x12)));
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
  writeFile(dir.file("fort.93"), controlFile);
}

Bytes withNlines(Bytes record, int32_t nlines) {
  const Bytes count = ByteWriter().i32(nlines).bytes;
  std::copy(count.begin(), count.end(), record.begin());
  return record;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(ControlRecord, RefusedFilesStopBeforeAnythingIsAppended) {
  const Bytes record = controlRecord({});
  Bytes noTrailingCount = framed(record);
  noTrailingCount.resize(noTrailingCount.size() - 4);
  struct Case {
    const char* what;
    Bytes file;
    int number;
    const char* message;
    const char* detail = "";  // the line before the severe line, when there is one
  };
  const Case cases[] = {
      {"empty file", {}, 24, "end-of-file during read"},
      {"three bytes", {0x20, 0x0B, 0x00}, 24, "end-of-file during read"},
      {"end-of-file mark", framed({0x1A}), 24, "end-of-file during read"},
      {"one byte that is not the mark", framed({0x00}), 67, "input statement requires too much data",
       "at offset 0: a record of 1 data byte, unit 93 needs at least 2848"},
      {"2000 data bytes", framed(Bytes(record.begin(), record.begin() + 2000)), 67,
       "input statement requires too much data", "at offset 0: a record of 2000 data bytes, unit 93 needs at least 2848"},
      {"an empty record", framed({}), 67, "input statement requires too much data",
       "at offset 0: a record of 0 data bytes"},
      // A file of another unit is named by the length of its first record.
      {"compact line records", concat(framed(Bytes(32, 1)), framed(Bytes(32, 2))), 67,
       "input statement requires too much data",
       "at offset 0: a record of 32 data bytes (a compact line record of unit 12), unit 93 needs at least 2848"},
      {"full line records", framed(Bytes(224, 1)), 67, "input statement requires too much data",
       "at offset 0: a record of 224 data bytes (a full line record of unit 14), unit 93 needs at least 2848"},
      {"count promising more than the file holds", concat(ByteWriter().i32(2848).bytes, Bytes(100, 0)), 24,
       "end-of-file during read", "record at offset 0: count 2848 needs 2856 bytes, the file ends before"},
      {"data without the trailing count", noTrailingCount, 24, "end-of-file during read",
       "record at offset 0: count 2848 needs 2856 bytes, the file ends before"},
      {"negative count", concat(ByteWriter().i32(-2848).bytes, framed(record)), 39, "error during read",
       "record stored in pieces, count -2848"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeRunWithControlFile(dir, c.file);
    const Bytes buffer = readFile(dir.file("fort.12"));
    const Bytes full = readFile(dir.file("fort.14"));
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, c.number) << c.what;
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, 93, dir.file("fort.93"), 0, c.detail)) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(readFile(dir.file("fort.93")), c.file) << c.what;
    EXPECT_EQ(readFile(dir.file("fort.12")), buffer) << c.what;
    EXPECT_EQ(readFile(dir.file("fort.14")), full) << c.what;
  }
}

TEST(ControlRecord, AcceptedFilesEndAsTheOneRewrittenRecord) {
  ControlFields fields;
  fields.NLINES = 1;  // the one record of unit 12
  const Bytes record = controlRecord(fields);
  Bytes mismatched = framed(record);
  mismatched[mismatched.size() - 4] = 0x99;  // trailing count differs from the leading one
  const Bytes longer = concat(record, Bytes(152, 0xEE));
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"one record", framed(record)},
      {"3000 data bytes: the first 2848 are read", framed(longer)},
      {"two records: only the first is read and kept", concat(framed(record), framed(Bytes(64, 0x77)))},
      {"two records after a longer first one", concat(framed(longer), framed(record))},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeRunWithControlFile(dir, c.file);
    const RunResult run = runTioconv(dir.path());
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    const Bytes after = readFile(dir.file("fort.93"));
    EXPECT_EQ(after.size(), CONTROL_LENGTH + 8) << c.what;
    EXPECT_EQ(after, framed(withNlines(record, 2))) << c.what;
  }
  // A trailing count that differs from the leading one marks a damaged file:
  // refused with its offset, nothing changed.
  TempDir dir;
  writeRunWithControlFile(dir, mismatched);
  const RunResult run = runTioconv(dir.path());
  EXPECT_EQ(run.status, 24);
  EXPECT_EQ(run.err, failureDiagnostic(24, "end-of-file during read", 93, dir.file("fort.93"), 0,
                                       "record at offset 0: trailing count 2969 differs from the leading count 2848"));
  EXPECT_EQ(readFile(dir.file("fort.93")), mismatched);
  EXPECT_EQ(readFile(dir.file("fort.12")), framed(Bytes(32, 0x12)));
}

TEST(ControlRecord, EveryFieldButNlinesGoesBackBitForBit) {
  // NaN payloads and signalling NaNs in carried-through fields would be
  // changed by any arithmetic or conversion on the way.
  ControlFields fields;
  fields.NLINES = 1000;
  fields.IFVAC = 2;
  fields.IFNLTE = -7;
  fields.IFPRED = INT32_MIN;
  Bytes record = controlRecord(fields);
  const auto put = [&record](size_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<long>(offset));
  };
  put(20, {0x01, 0x00, 0xA0, 0x7F});                          // TURBV: signalling NaN, payload 0x200001
  put(24 + 4 * 5, {0x45, 0x23, 0xC1, 0xFF});                  // DECKJ(6): negative quiet NaN with payload
  put(2816, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F});  // RESOLU: signalling NaN
  put(2824, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});  // RATIO: -0.0
  put(2840, {0x01, 0x00, 0x00, 0x00});                          // CUTOFF: smallest subnormal
  // 250 lines inside the window 499..501 nm.
  TempDir dir;
  writeUnitFiles(dir, packedList(250, 12426000, 10), fields);
  writeFile(dir.file("fort.93"), framed(record));
  const RunResult run = runTioconv(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).back(), "      1250 LINES WRITTEN ON TAPE 12");
  EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), 1250u);
  EXPECT_EQ(readFile(dir.file("fort.93")), framed(withNlines(record, 1250)));
}

TEST(ControlRecord, FieldsTheRunCannotComputeWithStopWith65) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double ratiolg = std::log(1.0 + 1.0 / 500000.0);
  struct Case {
    double wlbeg, wlend, ratiolg;
    const char* detail;
  };
  const Case cases[] = {
      {0.0, 501.0, ratiolg, "WLBEG = 0"},
      {-499.0, 501.0, ratiolg, "WLBEG = -499"},
      {nan, 501.0, ratiolg, "WLBEG = nan"},
      {inf, 501.0, ratiolg, "WLBEG = inf"},
      {499.0, 0.0, ratiolg, "WLEND = 0"},
      {499.0, -inf, ratiolg, "WLEND = -inf"},
      {499.0, nan, ratiolg, "WLEND = nan"},
      {499.0, 501.0, 0.0, "RATIOLG = 0"},
      {499.0, 501.0, -0.5, "RATIOLG = -0.5"},
      {499.0, 501.0, inf, "RATIOLG = inf"},
      {499.0, 501.0, nan, "RATIOLG = nan"},
      // Grid indices ln(wl) / RATIOLG, and the index after them, must fit in int32.
      {499.0, 501.0, 1.0e-12, "WLBEG = 499, grid index out of range"},
      {499.0, 501.0, std::log(501.0) / 2147483647.5, "WLEND = 501, grid index out of range"},
      {1.0e-300, 501.0, 1.0e-7, "WLBEG = 1e-300, grid index out of range"},
  };
  for (const Case& c : cases) {
    ControlFields fields;
    fields.WLBEG = c.wlbeg;
    fields.WLEND = c.wlend;
    fields.RATIOLG = c.ratiolg;
    Bytes record = controlRecord(fields);
    // controlRecord takes a RATIOLG of 0 for the default step; write it as given.
    const Bytes step = ByteWriter().f64(c.ratiolg).bytes;
    std::copy(step.begin(), step.end(), record.begin() + 2832);
    TempDir dir;
    writeRunWithControlFile(dir, framed(record));
    const Bytes buffer = readFile(dir.file("fort.12"));
    const Bytes full = readFile(dir.file("fort.14"));
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, 65) << c.detail;
    EXPECT_EQ(run.err, failureDiagnostic(65, "control record field out of range", 93, dir.file("fort.93"), 0, c.detail));
    EXPECT_EQ(run.out, "") << c.detail;
    EXPECT_EQ(readFile(dir.file("fort.93")), framed(record)) << c.detail;
    EXPECT_EQ(readFile(dir.file("fort.12")), buffer) << c.detail;
    EXPECT_EQ(readFile(dir.file("fort.14")), full) << c.detail;
  }
}
