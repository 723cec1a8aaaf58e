// Unit files that are not what the run expects: FIFOs, symbolic links,
// damaged sequential files, an unsorted line list, one file for two units,
// and two runs sharing one line list. Each case checks the exit status, standard
// error and the bytes of every unit file afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "testkit.h"

using namespace testkit;

namespace {

// A run that would hang is killed after this long and fails its test.
constexpr int NO_HANG_SECONDS = 10;

void expectFiles(const Files& got, const Files& expected) {
  EXPECT_EQ(got.compact, expected.compact) << "fort.12";
  EXPECT_EQ(got.full, expected.full) << "fort.14";
  EXPECT_EQ(got.control, expected.control) << "fort.93";
}

// Three lines in the window and one record already in each output, which
// the control record counts.
void writeThreeLineRun(const TempDir& dir, ControlFields control = {}) {
  control.NLINES = 1;
  writeUnitFiles(dir, packedList(3, 12429219, 1), control);
  writeFile(dir.file("fort.12"), framed(Bytes(32, 0x12)));
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

// The unit files after an undisturbed run of the same fixture.
Files afterNormalRun(const ControlFields& control = {}) {
  TempDir dir;
  writeThreeLineRun(dir, control);
  const RunResult run = runTioconv(dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  return filesOf(dir);
}

// Summary line S4.
std::string linesWritten(int nlines) {
  char text[64];
  std::snprintf(text, sizeof text, "%10d LINES WRITTEN ON TAPE 12", nlines);
  return text;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(FaultsFiles, FifosNeverHangTheRunNorSwallowRecords) {
  // With nobody on the other end, the units written to refuse the open at
  // once and the units read find end of file at once.
  struct Case {
    int unit;
    int number;
    const char* message;
    int systemError;
  };
  const Case cases[] = {
      {12, 30, "open failure", ENXIO},
      {14, 30, "open failure", ENXIO},
      {48, 24, "end-of-file during read", 0},
      {93, 24, "end-of-file during read", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unit " + std::to_string(c.unit));
    TempDir dir;
    writeThreeLineRun(dir);
    const std::string fifo = dir.file("unit.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const Files before = filesOf(dir);
    const RunResult run = runTioconvWith(dir.path(), {.timeoutSeconds = NO_HANG_SECONDS},
                                         {{"FORT" + std::to_string(c.unit), fifo}});
    EXPECT_EQ(run.status, c.number);
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, c.unit, fifo, c.systemError));
    expectFiles(filesOf(dir), before);
  }
}

TEST(FaultsFiles, LineBufferOnAFifoWithAReaderReceivesWholeRecords) {
  const Files expected = afterNormalRun();
  TempDir dir;
  writeThreeLineRun(dir);
  const std::string fifo = dir.file("buffer.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The test is the reader; three records fit in the pipe.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const RunResult run = runTioconvWith(dir.path(), {.timeoutSeconds = NO_HANG_SECONDS}, {{"FORT12", fifo}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  Bytes received(4096);
  const ssize_t got = read(reader, received.data(), received.size());
  close(reader);
  ASSERT_GE(got, 0);
  received.resize(static_cast<size_t>(got));
  // The records after the one the file held before.
  const Bytes appended(expected.compact.begin() + 40, expected.compact.end());
  EXPECT_EQ(received, appended);
  EXPECT_EQ(readFile(dir.file("fort.14")), expected.full);
  EXPECT_EQ(readFile(dir.file("fort.93")), expected.control);
}

TEST(FaultsFiles, SymbolicLinks) {
  const Files expected = afterNormalRun();
  {
    // Followed: the records are appended to the file the link names, and
    // the link stays a link.
    TempDir dir;
    writeThreeLineRun(dir);
    std::rename(dir.file("fort.12").c_str(), dir.file("buffer").c_str());
    ASSERT_EQ(symlink("buffer", dir.file("fort.12").c_str()), 0);
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.file("buffer")), expected.compact);
    struct stat info;
    ASSERT_EQ(lstat(dir.file("fort.12").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
  struct Case {
    const char* what;
    const char* target;
    int number;
    const char* message;
    int systemError;
  };
  const Case cases[] = {
      {"dangling: never created", "nowhere", 29, "file not found", ENOENT},
      {"a loop", "fort.14", 30, "open failure", ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeThreeLineRun(dir);
    const Bytes compact = readFile(dir.file("fort.12"));
    const Bytes control = readFile(dir.file("fort.93"));
    std::remove(dir.file("fort.14").c_str());
    ASSERT_EQ(symlink(c.target, dir.file("fort.14").c_str()), 0);
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, c.number);
    EXPECT_EQ(run.err, c.number == 29 ? fileNotFound(14, dir.file("fort.14"))
                                      : failureDiagnostic(c.number, c.message, 14, dir.file("fort.14"), c.systemError));
    EXPECT_FALSE(fileExists(dir.file("nowhere")));
    EXPECT_EQ(readFile(dir.file("fort.12")), compact);
    EXPECT_EQ(readFile(dir.file("fort.93")), control);
  }
}

TEST(FaultsFiles, DamagedSequentialFilesStopBeforeAnythingIsAppended) {
  const size_t levels = LEVEL_TABLES_LENGTH;
  const Bytes eofMark = framed({0x1A});
  struct Case {
    const char* what;
    int unit;
    Bytes leading;      // the file's first bytes
    size_t sparseSize;  // the file's size, the rest zero
    int number;
    std::string message;
    std::string detail = {};  // the line before the severe line, when there is one
  };
  const Case cases[] = {
      {"level tables: a record that ends early", 48, ByteWriter().i32(static_cast<int32_t>(levels)).bytes,
       levels, 24, "end-of-file during read",
       "record at offset 0: count 22621200 needs 22621208 bytes, the file ends before"},
      {"level tables: a negative count", 48, ByteWriter().i32(-static_cast<int32_t>(levels)).bytes, levels + 8,
       39, "error during read", "record stored in pieces, count -22621200"},
      {"level tables: a huge count", 48, ByteWriter().i32(INT32_MAX).bytes, levels + 8, 24,
       "end-of-file during read", "record at offset 0: count 2147483647 needs 2147483655 bytes, the file ends before"},
      {"level tables: an end-of-file mark", 48, eofMark, eofMark.size(), 24, "end-of-file during read"},
      {"control record: a huge count", 93, concat(ByteWriter().i32(INT32_MAX).bytes, controlRecord({})), 2856,
       24, "end-of-file during read", "record at offset 0: count 2147483647 needs 2147483655 bytes, the file ends before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeThreeLineRun(dir);
    const std::string path = dir.file("fort." + std::to_string(c.unit));
    writeFile(path, c.leading);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sparseSize)), 0);
    const Files before = filesOf(dir);
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, c.number);
    EXPECT_EQ(run.err, failureDiagnostic(c.number, c.message, c.unit, path, 0, c.detail));
    EXPECT_EQ(run.out, "");
    expectFiles(filesOf(dir), before);
  }
}

TEST(FaultsFiles, UnsortedListEndsWithACountThatMatchesTheBuffer) {
  // Codes scattered around the window in no order: the search still ends,
  // and whatever the loop converts is counted exactly once.
  Bytes list;
  uint32_t state = 12345;
  for (int i = 0; i < 200; ++i) {
    state = state * 1103515245u + 12345u;
    PackedFields f;
    f.IWL = 12425215 - 4000 + static_cast<int32_t>((state >> 8) % 16000);
    list = concat(list, packedLine(f));
  }
  TempDir dir;
  ControlFields control;
  control.NLINES = 10;
  writeUnitFiles(dir, list, control);
  const RunResult run = runTioconvWith(dir.path(), {.timeoutSeconds = NO_HANG_SECONDS});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err.find("severe"), std::string::npos) << run.err;
  const size_t converted = records(readFile(dir.file("fort.12"))).size() - 10;  // after the 10 NLINES counts
  EXPECT_EQ(records(readFile(dir.file("fort.14"))).size(), converted);
  EXPECT_EQ(i32At(records(readFile(dir.file("fort.93")))[0], 0), 10 + static_cast<int32_t>(converted));
  EXPECT_EQ(lines(run.out).back(), linesWritten(10 + static_cast<int>(converted)));
}

TEST(FaultsFiles, TwoRunsAtOnceShareTheLineList) {
  // Each run has its own outputs and control record; the list is one file,
  // under the test's own shared lock as well.
  ControlFields control;
  control.LINOUT = -1;
  TempDir shared;
  writeFile(shared.file("list"), packedList(100000, 12425215, 0));
  const int fd = open(shared.file("list").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  TempDir first, second;
  writeUnitFiles(first, {}, control);
  writeUnitFiles(second, {}, control);
  BackgroundRun one(first.path(), {{"FORT11", shared.file("list")}});
  BackgroundRun two(second.path(), {{"FORT11", shared.file("list")}});
  const RunResult a = one.wait();
  const RunResult b = two.wait();
  close(fd);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(withoutAirWarning(a.err + b.err), "");
  EXPECT_EQ(a.out, b.out);
  const Bytes compact = readFile(first.file("fort.12"));
  EXPECT_EQ(records(compact).size(), 100000u);
  EXPECT_EQ(readFile(second.file("fort.12")), compact);
  EXPECT_EQ(readFile(second.file("fort.93")), readFile(first.file("fort.93")));
}

TEST(FaultsFiles, OneFileForTwoUnitsIsRefusedBeforeAnythingIsWritten) {
  // Units 12 and 14 would write over each other's records, the control
  // record's rewrite would cut away the line records or the line list, and
  // a line buffer on the line list would append to the list being read.
  struct Case {
    const char* variable;
    const char* file;
    int unit;
    int sameAs;
  };
  const Case cases[] = {
      {"FORT14", "fort.12", 14, 12},
      {"FORT14", "link.12", 14, 12},  // a second name of fort.12
      {"FORT93", "fort.12", 93, 12},
      {"FORT93", "fort.11", 93, 11},
      {"FORT12", "fort.11", 12, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.file);
    TempDir dir;
    writeThreeLineRun(dir);
    ASSERT_EQ(link(dir.file("fort.12").c_str(), dir.file("link.12").c_str()), 0);
    const Files before = filesOf(dir);
    const Bytes list = readFile(dir.file("fort.11"));
    const RunResult run = runTioconv(dir.path(), {{c.variable, c.file}});
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, failureDiagnostic(30, "open failure", c.unit, dir.file(c.file), 0,
                                         "same file as unit " + std::to_string(c.sameAs)));
    expectFiles(filesOf(dir), before);
    EXPECT_EQ(readFile(dir.file("fort.11")), list);
  }
  // A device may serve several units: both outputs thrown away.
  TempDir dir;
  writeThreeLineRun(dir);
  const RunResult run = runTioconv(dir.path(), {{"FORT12", "/dev/null"}, {"FORT14", "/dev/null"}});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(FaultsFiles, BlanksInsideAPathAreKept) {
  const Files expected = afterNormalRun();
  TempDir dir;
  writeThreeLineRun(dir);
  mkdir(dir.file("line buffers").c_str(), 0755);
  std::rename(dir.file("fort.12").c_str(), dir.file("line buffers/tio 12").c_str());
  const RunResult run = runTioconv(dir.path(), {{"FORT12", "  line buffers/tio 12 "}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("line buffers/tio 12")), expected.compact);
}
