// Many windows of one line list at once, as the README shows: each window in
// its own folder with its own units 12, 14 and 93, the line list and the
// level tables shared through FORT11 and FORT48. Run together they must
// write exactly what they write one after another.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr int WINDOWS = 8;

struct WindowRun {
  RunResult run;
  Bytes compact, full, control;
};

// Folder `name` under `root` holding window k's empty outputs and control
// record: 50 nm windows from 400 nm, every other one with full line records.
std::string windowFolder(const std::string& root, const std::string& name, int k) {
  const std::string folder = root + "/" + name;
  mkdir(folder.c_str(), 0755);
  ControlFields control;
  control.WLBEG = 400.0 + 50.0 * k;
  control.WLEND = control.WLBEG + 50.0;
  control.LINOUT = k % 2 == 0 ? 0 : -1;
  control.IFVAC = k % 3 == 0 ? 1 : 0;
  writeFile(folder + "/fort.12", {});
  writeFile(folder + "/fort.14", {});
  writeFile(folder + "/fort.93", framed(controlRecord(control)));
  return folder;
}

WindowRun resultOf(const std::string& folder, const RunResult& run) {
  return {run, readFile(folder + "/fort.12"), readFile(folder + "/fort.14"), readFile(folder + "/fort.93")};
}

}  // namespace

TEST(ManyWindows, EightAtOnceOnOneSharedListWriteWhatTheyWriteOneAfterAnother) {
  TempDir dir;
  const std::string shared = dir.file("shared");
  ASSERT_EQ(runProgram({TIOGEN_BINARY, "--lines", "200000", "--range", "400:800", shared}, "/").status, 0);
  // Windows 1 and 5 run block-buffered, alone and together alike.
  const auto environment = [&](int k) {
    std::map<std::string, std::string> env = {{"FORT11", shared + "/fort.11"}, {"FORT48", shared + "/fort.48"}};
    if (k % 4 == 1) env["FORTBUFFERED"] = "1";
    return env;
  };

  std::vector<WindowRun> oneAfterAnother;
  for (int k = 0; k < WINDOWS; ++k) {
    const std::string folder = windowFolder(dir.path(), "sequential" + std::to_string(k), k);
    oneAfterAnother.push_back(resultOf(folder, runTioconv(folder, environment(k))));
  }

  std::vector<std::string> folders;
  std::vector<std::unique_ptr<BackgroundRun>> running;
  for (int k = 0; k < WINDOWS; ++k) {
    folders.push_back(windowFolder(dir.path(), "together" + std::to_string(k), k));
    running.push_back(std::make_unique<BackgroundRun>(folders.back(), environment(k), ChildSetup{}));
  }
  for (int k = 0; k < WINDOWS; ++k) {
    SCOPED_TRACE("window " + std::to_string(k));
    const WindowRun together = resultOf(folders[static_cast<size_t>(k)], running[static_cast<size_t>(k)]->wait());
    const WindowRun& alone = oneAfterAnother[static_cast<size_t>(k)];
    EXPECT_EQ(together.run.status, 0) << together.run.err;
    EXPECT_EQ(together.run.out, alone.run.out);
    EXPECT_EQ(together.run.err, alone.run.err);
    EXPECT_GT(records(together.compact).size(), 10000u) << "a window of about 25,000 lines";
    EXPECT_EQ(together.compact, alone.compact);
    EXPECT_EQ(together.full, alone.full);
    EXPECT_EQ(together.control, alone.control);
  }
}
