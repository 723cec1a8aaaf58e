// Writes the system refuses: units 12 or 14 on a full device, a limit on
// the size of every file the run writes, a file system that fills up under
// both outputs. The run stops with 38 and the system's text, never by a
// signal; units 12 and 14 keep every whole record written before the
// refused one and nothing of it; the control record still counts what the
// outputs held before the run, unless its own rewrite is the write refused.
// Record by record and block-buffered stop alike, with the same files,
// report and diagnostics.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "testkit.h"

using namespace testkit;

namespace {

// The first `count` framed records of a file.
Bytes firstRecords(const Bytes& file, size_t count) {
  Bytes out;
  for (const Bytes& data : records(file)) {
    if (count-- == 0) break;
    const Bytes one = framed(data);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One refused write and what it leaves. Record sizes: 40 bytes framed in
// unit 12, 232 in unit 14, 2856 for the control record; under a limit, the
// record that would pass it is refused and the part of it that went is cut
// off again, so the counts below follow from the limit.
struct Case {
  const char* what;
  // How the write is refused: a unit on /dev/full, or a file-size limit.
  int fullDevice = 0;        // 12 or 14; 0: none
  long long sizeLimit = -1;  // bytes; -1: none
  // The run: `lines` codes `step` apart from 12429219 on, in the default
  // window (400 lines fit at a step of 10).
  int lines = 3;
  int32_t step = 1;
  int32_t linout = 0;
  int earlierCompact = 0;    // records in unit 12 before the run, counted by NLINES
  bool earlierFull = false;  // one record in unit 14 before the run
  int skipped = 0;           // records at the start with an isotope code outside the table: warnings first
  // What the stop leaves.
  int refusedUnit = 0;
  size_t compactKept = 0;  // whole records of unit 12 afterwards, earlier ones included
  size_t fullKept = 0;     // the same for unit 14
  bool journalRefused = false;  // the rerun journal does not fit under the limit: nothing is appended
};

void writeRun(const TempDir& dir, const Case& c) {
  ControlFields control;
  control.LINOUT = c.linout;
  control.NLINES = c.earlierCompact;
  Bytes list;
  for (int i = 0; i < c.lines; ++i) {
    PackedFields line;
    line.IWL = 12429219 + c.step * i;
    if (i < c.skipped) line.ISOCODE = 8705;
    const Bytes one = packedLine(line);
    list.insert(list.end(), one.begin(), one.end());
  }
  writeUnitFiles(dir, list, control);
  if (c.earlierFull) writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

}  // namespace

TEST(WriteFailures, ARefusedWriteStopsWith38AndKeepsTheWholeRecordsBeforeIt) {
  // The runs inherit SIGXFSZ's action: at its default, a run that does not
  // guard against the limit is killed by it.
  std::signal(SIGXFSZ, SIG_DFL);
  const Case cases[] = {
      // Unit 12 on a full device: nothing reaches unit 14 without its compact record.
      {.what = "unit 12 on a full device, one line", .fullDevice = 12, .lines = 1, .refusedUnit = 12},
      {.what = "unit 12 on a full device", .fullDevice = 12, .lines = 300, .step = 10, .refusedUnit = 12},
      // Unit 14 on a full device: the compact record of the first line went before.
      {.what = "unit 14 on a full device, after an earlier record",
       .fullDevice = 14, .earlierCompact = 1, .refusedUnit = 14, .compactKept = 2},
      {.what = "unit 14 on a full device", .fullDevice = 14, .lines = 300, .step = 10, .refusedUnit = 14,
       .compactKept = 1},
      // 10240 bytes: 44 full records fit, the 45th is refused after its compact record.
      {.what = "unit 14 reaches the limit first", .sizeLimit = 10240, .lines = 600, .step = 10,
       .refusedUnit = 14, .compactKept = 45, .fullKept = 44},
      // 253 earlier compact records take 10120 bytes: room for 3 more.
      {.what = "unit 12 reaches the limit first", .sizeLimit = 10240, .lines = 600, .step = 10,
       .earlierCompact = 253, .refusedUnit = 12, .compactKept = 256, .fullKept = 3},
      {.what = "no full records", .sizeLimit = 10240, .lines = 600, .step = 10, .linout = -1, .refusedUnit = 12,
       .compactKept = 256},
      // 120 KB of compact records: written straight from the batch.
      {.what = "no full records, a long run", .sizeLimit = 10240, .lines = 3000, .linout = -1, .refusedUnit = 12,
       .compactKept = 256},
      // The warnings come before the limit; the summary warning never does.
      {.what = "records skipped with warnings first", .sizeLimit = 10240, .lines = 600, .step = 10, .skipped = 12,
       .refusedUnit = 14, .compactKept = 45, .fullKept = 44},
      // 232 bytes already in unit 14: the second full record would end at 696.
      {.what = "unit 14 with an earlier record", .sizeLimit = 600, .earlierCompact = 1, .earlierFull = true,
       .refusedUnit = 14, .compactKept = 3, .fullKept = 2},
      // 60 bytes: room for one compact record, but not for the journal that
      // must be on the disk before it.
      {.what = "no room for the journal", .sizeLimit = 60, .linout = -1, .refusedUnit = 93, .journalRefused = true},
      // Every line record fits, the control record's rewrite is cut after
      // 1000 of its 2856 bytes: the part written is the new record's start,
      // NLINES included, and the rest of the file is not cut away with the
      // refused part, so the file reads as the new record.
      {.what = "the control record's rewrite", .sizeLimit = 1000, .linout = -1, .earlierCompact = 1,
       .earlierFull = true, .refusedUnit = 93, .compactKept = 4, .fullKept = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir reference;
    writeRun(reference, c);
    const RunOutcome undisturbed = outcomeOf(reference, runTioconv(reference.path()));
    ASSERT_EQ(undisturbed.run.status, 0) << undisturbed.run.err;

    RunOutcome outcomes[2];
    for (int blocks = 0; blocks < 2; ++blocks) {
      SCOPED_TRACE(blocks ? "block-buffered" : "record by record");
      TempDir dir;
      writeRun(dir, c);
      const Bytes control = readFile(dir.file("fort.93"));
      std::map<std::string, std::string> env = blocks ? IN_BLOCKS : RECORD_BY_RECORD;
      if (c.fullDevice != 0) env["FORT" + std::to_string(c.fullDevice)] = "/dev/full";
      // Standard output and error are pipes, which no limit cuts.
      const RunResult run =
          c.sizeLimit < 0 ? runTioconv(dir.path(), env)
                          : runProgram({"/usr/bin/prlimit", "--fsize=" + std::to_string(c.sizeLimit), TIOCONV_BINARY},
                                       dir.path(), env);

      EXPECT_EQ(run.status, 38);  // never 128 + SIGXFSZ
      const std::string path = c.fullDevice != 0 ? "/dev/full" : dir.file("fort." + std::to_string(c.refusedUnit));
      const std::string diagnostic =
          failureDiagnostic(38, "error during write", c.refusedUnit, path, c.fullDevice != 0 ? ENOSPC : EFBIG,
                            c.journalRefused ? "rerun journal " + dir.file("fort.93-journal") +
                                                   ": cannot be written, so nothing is appended"
                                             : "");
      if (c.journalRefused) {
        EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
      }
      if (c.skipped == 0) {
        EXPECT_EQ(run.err, diagnostic);
      } else {
        EXPECT_TRUE(endsWith(run.err, diagnostic)) << run.err;
      }
      if (c.refusedUnit != 93) {
        EXPECT_EQ(run.out.find("LINES WRITTEN"), std::string::npos) << run.out;
      }
      EXPECT_EQ(readFile(dir.file("fort.12")), firstRecords(undisturbed.compact, c.compactKept));
      EXPECT_EQ(readFile(dir.file("fort.14")), firstRecords(undisturbed.full, c.fullKept));
      EXPECT_EQ(readFile(dir.file("fort.93")), c.refusedUnit == 93 && !c.journalRefused ? undisturbed.control : control);
      outcomes[blocks] = outcomeOf(dir, run);
    }
    expectSameOutcome(outcomes[0], outcomes[1]);
  }
}

namespace {

// 20000 lines write 5.4 MB with full records: more than the largest disk.
constexpr int FULL_DISK_LINES = 20000;

// A tmpfs of a given size mounted on a directory for the object's lifetime.
class SmallDisk {
 public:
  SmallDisk(const std::string& where, int kibibytes) : where_(where) {
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_ && umount2(where_.c_str(), 0) != 0) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string error_;
};

struct Outcome {
  RunResult run;
  Bytes compact, full, control;
};

// One run in the working directory `disk` on a fresh tmpfs of `kibibytes`
// holding empty units 12 and 14; the line list, level tables and control
// record come from `inputs`. When the mount fails, mountError says why.
Outcome runOnSmallDisk(const TempDir& inputs, const std::string& disk, int kibibytes, int32_t linout,
                       bool buffered, std::string& mountError) {
  SmallDisk mounted(disk, kibibytes);
  if (!mounted.mounted()) {
    mountError = mounted.error();
    return {};
  }
  writeFile(disk + "/fort.12", {});
  writeFile(disk + "/fort.14", {});
  writeFile(inputs.file("fort.93"), framed(controlRecord(wideWindow(linout))));
  // Each run starts afresh: the journal that the run before left when the
  // disk filled describes outputs that are gone.
  std::remove((inputs.file("fort.93") + "-journal").c_str());
  std::map<std::string, std::string> env = {
      {"FORT11", inputs.file("fort.11")}, {"FORT48", inputs.file("fort.48")}, {"FORT93", inputs.file("fort.93")}};
  if (buffered) env["FORTBUFFERED"] = "1";
  Outcome outcome;
  outcome.run = runTioconv(disk, env);
  outcome.compact = readFile(disk + "/fort.12");
  outcome.full = readFile(disk + "/fort.14");
  outcome.control = readFile(inputs.file("fort.93"));
  return outcome;
}

std::string recordCounts(const Outcome& outcome) {
  return std::to_string(wholeRecords(outcome.compact, 12).count) + " compact and " +
         std::to_string(wholeRecords(outcome.full, 14).count) + " full records, status " +
         std::to_string(outcome.run.status) + ", standard error:\n" + outcome.run.err;
}

}  // namespace

// Units 12 and 14 side by side on one small file system that fills up
// during the run, the usual layout of a batch job. Needs root to mount a
// tmpfs; skipped otherwise.
TEST(WriteFailures, BothModesStopAlikeWhenTheOutputsFillTheirFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; running as uid " << geteuid();
  struct Case {
    int kibibytes;
    int32_t linout;
  };
  // From a few pages, filled before the first block of full records goes
  // out, to about that block's size (1 MiB), so that the disk fills on
  // either unit; LINOUT -1 fills it with unit 12 alone.
  const Case cases[] = {{64, 0}, {128, 0}, {300, 0}, {1024, 0}, {128, -1}};
  TempDir inputs;
  writeUnitFiles(inputs, wideWindowList(FULL_DISK_LINES), {});
  const std::string disk = inputs.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kibibytes) + " KiB, LINOUT " + std::to_string(c.linout));
    std::string mountError;
    const Outcome recordByRecord = runOnSmallDisk(inputs, disk, c.kibibytes, c.linout, false, mountError);
    if (!mountError.empty()) GTEST_SKIP() << "cannot mount a tmpfs on " << disk << ": " << mountError;
    const Outcome inBlocks = runOnSmallDisk(inputs, disk, c.kibibytes, c.linout, true, mountError);
    ASSERT_TRUE(mountError.empty()) << mountError;

    ASSERT_EQ(recordByRecord.run.status, 38) << "the disk did not fill: " << recordCounts(recordByRecord);
    EXPECT_EQ(wholeRecords(recordByRecord.compact, 12).damage, "");
    EXPECT_EQ(wholeRecords(recordByRecord.full, 14).damage, "");
    EXPECT_EQ(recordByRecord.control, framed(controlRecord(wideWindow(c.linout))));

    const std::string both = "\nrecord by record: " + recordCounts(recordByRecord) +
                             "\nblock-buffered: " + recordCounts(inBlocks);
    EXPECT_EQ(inBlocks.run.status, recordByRecord.run.status) << both;
    EXPECT_EQ(inBlocks.run.out, recordByRecord.run.out);
    EXPECT_EQ(inBlocks.run.err, recordByRecord.run.err) << both;
    EXPECT_TRUE(inBlocks.compact == recordByRecord.compact) << "unit 12 differs" << both;
    EXPECT_TRUE(inBlocks.full == recordByRecord.full) << "unit 14 differs" << both;
    EXPECT_TRUE(inBlocks.control == recordByRecord.control) << "unit 93 differs";
  }
}
