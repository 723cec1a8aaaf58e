// Units 12 and 14 side by side on one small file system that fills up during
// the run, the usual layout of a batch job: record by record and
// block-buffered must stop alike, with the same files, report, diagnostic
// and status. Needs root to mount a tmpfs; skipped otherwise.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr double WLCODESTEP = 4.999998750699306e-7;
// 20000 lines write 5.4 MB with full records: more than the largest disk.
constexpr int LINES = 20000;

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

// Every line of the list lies in the window and every record differs.
ControlFields wideWindow(int32_t linout) {
  ControlFields control;
  control.WLBEG = 400.0;
  control.WLEND = 800.0;
  control.LINOUT = linout;
  return control;
}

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

TEST(FaultsFullDisk, BothModesStopAlikeWhenTheOutputsFillTheirFileSystem) {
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
  writeUnitFiles(inputs, packedList(LINES, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1), {});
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
