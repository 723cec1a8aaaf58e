// The window search, seen through the real program: its console trace, the
// record it starts converting from, and the record count of long and ragged
// line lists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

// The default control record's window, 499.0 to 501.0 nm, as line-list codes.
constexpr int32_t IWLBEG = 12425215;
constexpr int32_t IWLEND = 12433215;

struct Converted {
  RunResult run;
  size_t compactRecords = 0;
  size_t fullRecords = 0;
  Bytes control;  // unit 93 after the run
};

Converted convert(const Bytes& list, const ControlFields& control = {}) {
  TempDir dir;
  writeUnitFiles(dir, list, control);
  Converted c;
  c.run = runTioconv(dir.path());
  // The records appended after the NLINES earlier ones.
  c.compactRecords = records(readFile(dir.file("fort.12"))).size() - static_cast<size_t>(control.NLINES);
  c.fullRecords = records(readFile(dir.file("fort.14"))).size();
  c.control = readFile(dir.file("fort.93"));
  return c;
}

struct TraceCase {
  const char* name;
  Bytes list;
  const char* out;
  size_t converted;
  const char* err = "";  // a window wholly outside the list: the warning
};

// Wavelengths: C1, C2 and the summary after an empty window show vacuum
// wavelengths of the list; C6 and S3 after a conversion show the air
// wavelength of the first and last converted line.
const TraceCase TRACES[] = {
    {"Ten records, code(6) below the window, code(7) in it: the last probe moves lo",
     packedList(10, IWLBEG - 60, 10),
     " FIRST LINE IS        1  IWL  12425155   WL    498.9850\n"
     " LAST LINE IS        10  IWL  12425245   WL    499.0074\n"
     "         1         5        10\n"
     "         5         7        10\n"
     "         5         6         7\n"
     "         6         7         6\n"
     "         6 IS FIRST LINE\n"
     "    498.8583\n"
     "           5\n"
     "         4 IS LAST LINE\n"
     "    498.8682\n"
     "       105 LINES WRITTEN ON TAPE 12\n",
     5},
    {"Ten records, code(5) below the window, code(6) in it: the last probe moves hi",
     packedList(10, IWLBEG - 50, 10),
     " FIRST LINE IS        1  IWL  12425165   WL    498.9875\n"
     " LAST LINE IS        10  IWL  12425255   WL    499.0099\n"
     "         1         5        10\n"
     "         5         7        10\n"
     "         5         6         7\n"
     "         5         6         6\n"
     "         6 IS FIRST LINE\n"
     "    498.8608\n"
     "           5\n"
     "         4 IS LAST LINE\n"
     "    498.8707\n"
     "       105 LINES WRITTEN ON TAPE 12\n",
     5},
    {"Two records with the window start between them: record 1 is converted too",
     packedList(2, IWLBEG - 10, 20),
     " FIRST LINE IS        1  IWL  12425205   WL    498.9974\n"
     " LAST LINE IS         2  IWL  12425225   WL    499.0024\n"
     "         1         1         2\n"
     "         1         2         1\n"
     "         1 IS FIRST LINE\n"
     "    498.8583\n"
     "           2\n"
     "         1 IS LAST LINE\n"
     "    498.8632\n"
     "       102 LINES WRITTEN ON TAPE 12\n",
     2},
    {"IWLEND equal to the first code: the search goes on, record 1 alone converts",
     packedList(3, IWLEND, 10),
     " FIRST LINE IS        1  IWL  12433215   WL    500.9999\n"
     " LAST LINE IS         3  IWL  12433235   WL    501.0049\n"
     "         1         2         3\n"
     "         1         2         2\n"
     "         1 IS FIRST LINE\n"
     "    500.8602\n"
     "           1\n"
     "         0 IS LAST LINE\n"
     "    500.8602\n"
     "       101 LINES WRITTEN ON TAPE 12\n",
     1},
    {"Window wholly below the list: no C1 or C2, S3 never set",
     packedList(2, IWLEND + 1, 10),
     "           0\n"
     "        -1 IS LAST LINE\n"
     "      0.0000\n"
     "       100 LINES WRITTEN ON TAPE 12\n",
     0,
     "tioconv: warning: the window 499.0000 to 501.0000 nm lies wholly below the line list (first line 501.0002 "
     "nm, last 501.0027 nm, vacuum): no line converted\n"},
    {"Window wholly above the list: S3 is the last record's vacuum wavelength",
     packedList(3, IWLBEG - 30, 10),
     " FIRST LINE IS        1  IWL  12425185   WL    498.9924\n"
     " LAST LINE IS         3  IWL  12425205   WL    498.9974\n"
     "           0\n"
     "        -1 IS LAST LINE\n"
     "    498.9974\n"
     "       100 LINES WRITTEN ON TAPE 12\n",
     0,
     "tioconv: warning: the window 499.0000 to 501.0000 nm lies wholly above the line list (first line 498.9924 "
     "nm, last 498.9974 nm, vacuum): no line converted\n"},
};

}  // namespace

// Each case: the exact report, the records appended to units 12 and 14, and
// a control record whose only change is NLINES (100 before the run).
TEST(WindowSearch, TracesAndTheRecordsConverted) {
  for (const TraceCase& c : TRACES) {
    SCOPED_TRACE(c.name);
    ControlFields before;
    before.NLINES = 100;
    const Converted got = convert(c.list, before);
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    EXPECT_EQ(got.run.out, c.out);
    EXPECT_EQ(withoutAirWarning(got.run.err), c.err);
    EXPECT_EQ(got.compactRecords, c.converted);
    EXPECT_EQ(got.fullRecords, c.converted);
    ControlFields after = before;
    after.NLINES += static_cast<int32_t>(c.converted);
    EXPECT_EQ(got.control, framed(controlRecord(after)));
  }
}

// A window beginning at or below the first line converts every record from
// record 1, while C3 and C4 still show the bisection as it ran: for 3 or
// more records it stops on record 2 without ever probing record 1.
TEST(WindowSearch, WindowFromTheFirstLineConvertsRecordOne) {
  struct StartCase {
    int records;
    std::vector<std::string> trace;  // C3 lines, C4, C5
  };
  const StartCase cases[] = {
      {1, {"         1         1         1", "         1         1         1", "         1 IS FIRST LINE"}},
      {2, {"         1         1         2", "         1         1         1", "         1 IS FIRST LINE"}},
      {3, {"         1         2         3", "         1         2         2", "         1 IS FIRST LINE"}},
      {4, {"         1         2         4", "         1         2         2", "         1 IS FIRST LINE"}},
      {10,
       {"         1         5        10", "         1         3         5", "         1         2         3",
        "         1         2         2", "         1 IS FIRST LINE"}},
  };
  for (const StartCase& c : cases) {
    for (const int32_t firstCode : {IWLBEG, IWLBEG + 5}) {  // window start at, below line 1
      SCOPED_TRACE(std::to_string(c.records) + " records, first code " + std::to_string(firstCode));
      const Converted got = convert(packedList(c.records, firstCode, 10));
      ASSERT_EQ(got.run.status, 0) << got.run.err;
      const std::vector<std::string> out = lines(got.run.out);
      ASSERT_GE(out.size(), 2 + c.trace.size());
      EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.begin() + 2 + static_cast<long>(c.trace.size())),
                c.trace);
      EXPECT_EQ(got.compactRecords, static_cast<size_t>(c.records));
    }
  }
}

// Lists far longer than any fixture could hold: sparse files of the given
// record count, code 0 in record 1 (and the zeros after it) and a code below
// the window in the last record, so nothing is converted.
TEST(WindowSearch, CountsLongListsExactly) {
  struct LongCase {
    int64_t records;
    int status;
    const char* lastLine;  // C2; none for a list too long
  };
  const LongCase cases[] = {
      {60000000, 0, " LAST LINE IS  60000000  IWL  12000000   WL    403.4282"},
      // The largest count int32 record numbers address; it overflows C2's I9.
      {INT32_MAX, 0, " LAST LINE IS *********  IWL  12000000   WL    403.4282"},
      {int64_t{INT32_MAX} + 1, 66, ""},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records");
    TempDir dir;
    writeUnitFiles(dir, {}, {});
    const int fd = open(dir.file("fort.11").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(c.records * 16)) != 0) {
      close(fd);
      GTEST_SKIP() << "the temporary file system refuses a sparse file of " << c.records * 16
                   << " bytes (errno " << errno << ")";
    }
    const Bytes last = ByteWriter().i32(12000000).bytes;
    ASSERT_EQ(pwrite(fd, last.data(), 4, static_cast<off_t>((c.records - 1) * 16)), 4);
    close(fd);

    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, std::string(" FIRST LINE IS        1  IWL         0   WL      1.0000\n") +
                             c.lastLine +
                             "\n"
                             "           0\n"
                             "        -1 IS LAST LINE\n"
                             "    403.4282\n"
                             "         0 LINES WRITTEN ON TAPE 12\n");
    } else {
      EXPECT_EQ(run.out, "");  // stopped before anything is reported or converted
      EXPECT_EQ(run.err, failureDiagnostic(66, "line list holds more records than record numbers can address", 11,
                                           dir.file("fort.11"), 0, "more than 2147483647 records"));
      EXPECT_EQ(readFile(dir.file("fort.93")), framed(controlRecord({})));
    }
    EXPECT_EQ(readFile(dir.file("fort.12")), Bytes());
  }
}

// A final record shorter than 16 bytes counts; the bytes it has give its code.
TEST(WindowSearch, ShortFinalRecordIsCounted) {
  struct ShortCase {
    size_t bytes;
    const char* lastLine;
  };
  const ShortCase cases[] = {
      {2, " LAST LINE IS         3  IWL     38901   WL      1.0196"},  // low half of the code
      {8, " LAST LINE IS         3  IWL  12425205   WL    498.9974"},  // a list of 40 bytes
      {15, " LAST LINE IS         3  IWL  12425205   WL    498.9974"},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes in the last record");
    Bytes list = packedList(3, IWLBEG - 30, 10);
    list.resize(32 + c.bytes);
    const Converted got = convert(list);
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    const std::vector<std::string> out = lines(got.run.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], c.lastLine);
  }
}

// A probe that the system refuses is not the end of the list: counted as
// missing, it would cut the list short and leave the rest of the window
// unconverted in a run that ends with 0. The run stops with the read
// failure before anything is reported or written.
TEST(WindowSearch, RefusedProbeStopsTheRun) {
  TempDir dir;
  writeUnitFiles(dir, packedList(10, IWLBEG, 10), {});
  const std::string list = dir.file("fort.11");
  // Every read of the list from record 6 on refused.
  const RunResult run =
      runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), {{"TIOCONV_FAULT", "readat:11:@" + std::to_string(5 * 16) + ":EIO"}});
  EXPECT_EQ(run.status, 39);
  EXPECT_EQ(run.err, failureDiagnostic(39, "error during read", 11, list, EIO));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(dir.file("fort.12")), Bytes());
  EXPECT_EQ(readFile(dir.file("fort.93")), framed(controlRecord({})));
}
