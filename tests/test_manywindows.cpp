// Many windows of one line list at once, as the README shows: each window in
// its own folder with its own units 12, 14 and 93, the line list and the
// level tables shared through FORT11 and FORT48. Run together they must
// write exactly what they write one after another; run by
// tools/manywindows.sh (GNU parallel) or its Slurm array script, a window
// that converted is never run again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool haveGnuParallel() {
  return runProgram({"/bin/sh", "-c", "parallel --version 2>/dev/null | grep -q 'GNU parallel'"}, "/").status == 0;
}

// Units 12, 14 and 93 of a window folder.
struct Outputs {
  Bytes compact, full, control;
  bool operator==(const Outputs&) const = default;
};

Outputs outputsOf(const std::string& folder) {
  return {readFile(folder + "/fort.12"), readFile(folder + "/fort.14"), readFile(folder + "/fort.93")};
}

const char* const WINDOW_NAMES[] = {"450-455", "red", "700-701"};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// tools/manywindows.sh lays out one folder per window and runs them with GNU
// parallel: each window's outputs are what tioconv writes for it alone, a
// window that failed is run again by the same command and no other is, and
// once all have converted the command runs nothing. The Slurm array script
// does the same task by task.
TEST(ManyWindows, TheScriptRunsEachWindowOnceAndAgainOnlyTheOnesThatFailed) {
  if (!haveGnuParallel()) GTEST_SKIP() << "GNU parallel is not installed (Debian: parallel)";
  TempDir dir;
  const std::string shared = dir.file("shared");
  ASSERT_EQ(runProgram({TIOGEN_BINARY, "--lines", "200000", "--range", "400:800", shared}, "/").status, 0);
  writeFile(dir.file("windows.txt"), bytesOf("# three windows\n450 455\n\n600 602.5 red\n700 701  # the last\n"));
  const auto script = [&](const std::string& top, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sh",
                                     "--template", shared + "/fort.93", "--list", shared + "/fort.11",
                                     "--levels", shared + "/fort.48", "--ifvac", "1", "--linout", "0",
                                     "--tiogen", TIOGEN_BINARY, "--tioconv", TIOCONV_BINARY, "--jobs", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("windows.txt");
    argv.push_back(top);
    return runProgram(argv, dir.path());
  };

  // What each window writes alone, in a folder of its own.
  std::map<std::string, Outputs> alone;
  const std::pair<const char*, const char*> windows[] = {{"450", "455"}, {"600", "602.5"}, {"700", "701"}};
  for (size_t k = 0; k < 3; ++k) {
    const std::string folder = dir.file("alone/") + WINDOW_NAMES[k];
    ASSERT_EQ(runProgram({TIOGEN_BINARY, "--control-only", "--template", shared + "/fort.93", "--window",
                          std::string(windows[k].first) + ":" + windows[k].second, "--ifvac", "1", "--linout", "0",
                          folder},
                         "/")
                  .status,
              0);
    ASSERT_EQ(runTioconv(folder, {{"FORT11", shared + "/fort.11"}, {"FORT48", shared + "/fort.48"}}).status, 0);
    alone[WINDOW_NAMES[k]] = outputsOf(folder);
    ASSERT_GT(alone[WINDOW_NAMES[k]].compact.size(), 40u * 100) << "a window of more than a hundred lines";
  }

  // Laid out first, the window "red" given a directory for unit 14: it fails.
  const std::string top = dir.file("top");
  const RunResult layout = script(top, {"--layout-only"});
  ASSERT_EQ(layout.status, 0) << layout.err;
  EXPECT_EQ(layout.out, "manywindows: 3 windows laid out under " + top + "\n");
  ASSERT_EQ(unlink((top + "/red/fort.14").c_str()), 0);
  ASSERT_EQ(mkdir((top + "/red/fort.14").c_str(), 0755), 0);

  const RunResult first = script(top);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_NE(first.err.find("manywindows: 1 windows failed"), std::string::npos) << first.err;
  EXPECT_NE(readFile(top + "/red/tioconv.err").size(), 0u);
  for (const char* name : {"450-455", "700-701"}) EXPECT_EQ(outputsOf(top + "/" + name), alone[name]) << name;
  const size_t jobsLogged = lines(textOf(readFile(top + "/joblog"))).size();
  EXPECT_EQ(jobsLogged, 4u) << "a header and three jobs";

  // Again: only the failed window runs; the others append nothing.
  const RunResult second = script(top);
  EXPECT_EQ(second.status, 1) << second.err;
  for (const char* name : {"450-455", "700-701"}) EXPECT_EQ(outputsOf(top + "/" + name), alone[name]) << name;
  EXPECT_EQ(lines(textOf(readFile(top + "/joblog"))).size(), jobsLogged + 1);

  // Mended, it converts; then the command runs nothing at all.
  ASSERT_EQ(rmdir((top + "/red/fort.14").c_str()), 0);
  writeFile(top + "/red/fort.14", {});
  const RunResult mended = script(top);
  EXPECT_EQ(mended.status, 0) << mended.err;
  const Bytes log = readFile(top + "/joblog");
  const RunResult done = script(top);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(readFile(top + "/joblog"), log) << "nothing run";
  for (const char* name : WINDOW_NAMES) EXPECT_EQ(outputsOf(top + "/" + name), alone[name]) << name;

  // The job log lost: every window runs again, tioconv refuses each as the
  // repeat of a finished run (77), and the script counts them done.
  ASSERT_EQ(unlink((top + "/joblog").c_str()), 0);
  const RunResult logLost = script(top);
  EXPECT_EQ(logLost.status, 0) << logLost.err;
  for (const char* name : WINDOW_NAMES) EXPECT_EQ(outputsOf(top + "/" + name), alone[name]) << name;

  // The array script, each task twice: the second pass does nothing.
  const std::string array = dir.file("array");
  ASSERT_EQ(script(array, {"--layout-only"}).status, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (int task = 1; task <= 3; ++task) {
      const RunResult run = runProgram({"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sbatch", array},
                                       dir.path(), {{"SLURM_ARRAY_TASK_ID", std::to_string(task)}});
      EXPECT_EQ(run.status, 0) << run.err;
      if (pass == 1) {
        EXPECT_NE(run.out.find("converted already; nothing done"), std::string::npos) << run.out;
      }
    }
  }
  for (const char* name : WINDOW_NAMES) EXPECT_EQ(outputsOf(array + "/" + name), alone[name]) << name;
  // A status lost: the task runs tioconv, which refuses the finished window
  // (77), and the task counts it done.
  ASSERT_EQ(unlink((array + "/" + WINDOW_NAMES[0] + "/tioconv.status").c_str()), 0);
  const RunResult statusLost = runProgram({"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sbatch", array},
                                          dir.path(), {{"SLURM_ARRAY_TASK_ID", "1"}});
  EXPECT_EQ(statusLost.status, 0) << statusLost.err;
  EXPECT_EQ(textOf(readFile(array + "/" + WINDOW_NAMES[0] + "/tioconv.status")), "0\n");
  EXPECT_EQ(outputsOf(array + "/" + WINDOW_NAMES[0]), alone[WINDOW_NAMES[0]]);
}
