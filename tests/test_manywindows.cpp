// Many windows of one line list at once, as the README shows: each window in
// its own folder with its own units 12, 14 and 93, the line list and the
// level tables shared through FORT11 and FORT48. Run together they must
// write exactly what they write one after another. Run by
// tools/manywindows.sh (GNU parallel) or its Slurm array script, each window
// is its folder: a window that converted is never run again, one that holds
// lines for other settings is refused by name, and what the script says and
// exits with counts windows, whatever stopped it.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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

// The script runs the GNU parallel the build was configured with, first on
// the PATH.
std::string pathWithGnuParallel() {
  const std::string parallel = TIOCONV_GNU_PARALLEL;
  return parallel.substr(0, parallel.rfind('/')) + ":" + getenv("PATH");
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Until `path` exists: an event another process makes, never a time.
void waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!fileExists(path)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never came: " << path;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The child of `parent` whose command is `name`, or -1.
int childNamed(int parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  int found = -1;
  while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    int pid = 0, ppid = 0;
    std::string command;
    char state = 0;
    if (stat >> pid >> command >> state >> ppid && ppid == parent && command == "(" + name + ")") found = pid;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// Units 12, 14 and 93 of a window folder and its report.
struct Outputs {
  Bytes compact, full, control, report;
  bool operator==(const Outputs&) const = default;
};

Outputs outputsOf(const std::string& folder) {
  return {readFile(folder + "/fort.12"), readFile(folder + "/fort.14"), readFile(folder + "/fort.93"),
          readFile(folder + "/tioconv.out")};
}

// A list of 200,000 lines from 400 to 800 nm, and the script run on it over
// the windows of a list, from the test's folder.
class ManyWindowsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*TIOCONV_GNU_PARALLEL == '\0') {
      GTEST_SKIP() << "GNU parallel was not found when the build was configured (Debian: parallel)";
    }
    environment["PATH"] = pathWithGnuParallel();
    ASSERT_EQ(runProgram({TIOGEN_BINARY, "--lines", "200000", "--range", "400:800", shared}, "/").status, 0);
  }

  std::vector<std::string> command(const std::string& list, const std::vector<std::string>& extra,
                                   const std::string& top) const {
    std::vector<std::string> argv = {"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sh",
                                     "--template", shared + "/fort.93", "--list", shared + "/fort.11",
                                     "--levels", shared + "/fort.48", "--linout", "0",
                                     "--tiogen", TIOGEN_BINARY, "--tiodump", TIODUMP_BINARY,
                                     "--tioconv", TIOCONV_BINARY, "--jobs", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    writeFile(dir.file("windows.txt"), bytesOf(list));
    argv.push_back("windows.txt");
    argv.push_back(top);
    return argv;
  }
  RunResult script(const std::string& list, const std::vector<std::string>& extra = {},
                   const std::string& top = "top") const {
    return runProgram(command(list, extra, top), dir.path(), environment);
  }
  // The array script's task: of line `task` of TOP/folders.txt.
  RunResult task(int number, const std::string& top = "top") const {
    return runProgram({"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sbatch", dir.file(top)},
                      dir.path(), {{"SLURM_ARRAY_TASK_ID", std::to_string(number)}});
  }
  // What tioconv writes for the window alone, record by record, in a folder
  // of its own; `ifvac` as --ifvac gives it, empty for the template's.
  Outputs alone(const std::string& wlbeg, const std::string& wlend, const std::string& ifvac = "") const {
    const std::string folder = dir.file("alone/" + wlbeg + "-" + wlend + "-" + ifvac);
    std::vector<std::string> argv = {TIOGEN_BINARY, "--control-only", "--template", shared + "/fort.93",
                                     "--window", wlbeg + ":" + wlend, "--linout", "0", folder};
    if (!ifvac.empty()) argv.insert(argv.end() - 1, {"--ifvac", ifvac});
    EXPECT_EQ(runProgram(argv, "/").status, 0);
    const RunResult run = runTioconv(folder, {{"FORT11", shared + "/fort.11"}, {"FORT48", shared + "/fort.48"}});
    EXPECT_EQ(run.status, 0) << run.err;
    writeFile(folder + "/tioconv.out", bytesOf(run.out));
    return outputsOf(folder);
  }
  std::string top(const std::string& name) const { return dir.file("top/" + name); }

  TempDir dir;
  const std::string shared = dir.file("shared");
  std::map<std::string, std::string> environment;
};

// A stand-in for tioconv that, in a folder whose name starts with "hold",
// leaves a file "started" and waits for the test's file "gate" before it
// runs tioconv; elsewhere it runs tioconv at once. Every run leaves its
// FORTBUFFERED in "buffered".
std::string gatedTioconv(const TempDir& dir) {
  const std::string path = dir.file("gated-tioconv");
  writeFile(path, bytesOf("#!/bin/bash\necho \"${FORTBUFFERED-unset}\" > buffered\n"
                          "case \"${PWD##*/}\" in hold*) : > started\n"
                          "  while [ ! -e " + dir.file("gate") + " ]; do sleep 0.01; done ;; esac\n"
                          "exec " TIOCONV_BINARY "\n"));
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

// Every error about the list names its line, and nothing is laid out: no
// folder, no folders.txt (nor a folders.txt.new); a list read from a folder
// already laid out leaves it as it was. A missing line list is refused as
// early.
TEST_F(ManyWindowsScript, AnErrorOfTheListNamesItsLineAndNothingIsLaidOut) {
  const struct {
    const char* list;
    const char* error;
  } cases[] = {
      {"450 455\n620-630\n", "windows.txt:2: '620-630' is not a window: give WLBEG WLEND [NAME]"},
      {"450 455 red\n# a comment\n600 601 red\n", "windows.txt:3: the name red is line 1's already"},
      {"450 455\n\n450 455\n", "windows.txt:3: the name 450-455 is line 1's already"},
      {"455 450\n", "windows.txt:1: WLBEG 455 is not below WLEND 450"},
      {"450 455 ../elsewhere\n", "windows.txt:1: '../elsewhere' cannot name a window's folder"},
      {"450 455 red blue\n", "windows.txt:1: 'blue' after the NAME"},
      {"450 4a5\n", "windows.txt:1: WLEND '4a5' is not a wavelength in nm"},
      {"# nothing\n", "windows.txt lists no window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const RunResult run = script(c.list);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "manywindows: " + std::string(c.error))) << run.err;
    EXPECT_FALSE(fileExists(dir.file("top"))) << "nothing laid out";
  }

  ASSERT_EQ(script("450 455\n600 602.5 red\n", {"--layout-only"}).status, 0);
  const Bytes folders = readFile(dir.file("top/folders.txt"));
  const RunResult duplicate = script("450 455\n600 602.5 red\n700 701 red\n");
  EXPECT_EQ(duplicate.status, 2);
  EXPECT_TRUE(contains(duplicate.err, "windows.txt:3: the name red is line 2's already")) << duplicate.err;
  EXPECT_EQ(readFile(dir.file("top/folders.txt")), folders);
  EXPECT_FALSE(fileExists(dir.file("top/folders.txt.new")));
  EXPECT_FALSE(fileExists(dir.file("top/700-701")));

  std::vector<std::string> argv = command("450 455\n", {"--list", dir.file("no-such-list")}, "elsewhere");
  const RunResult noList = runProgram(argv, dir.path(), environment);
  EXPECT_EQ(noList.status, 2);
  EXPECT_TRUE(contains(noList.err, "cannot read the line list " + dir.file("no-such-list"))) << noList.err;
  EXPECT_FALSE(fileExists(dir.file("elsewhere")));
}

// The same command with a window's end or IFVAC changed: a window that holds
// lines for other settings is refused by its line and name, with the field
// and the command that resets it, and nothing runs; run as printed, the
// window converts as the list asks now. While its units are empty, a window
// is laid out again instead.
TEST_F(ManyWindowsScript, AWindowOfOtherSettingsIsRefusedByNameOrLaidOutAgainWhileEmpty) {
  const std::string list = "450 455\n600 602.5 red\n";
  ASSERT_EQ(script(list).status, 0);
  const Outputs red = outputsOf(top("red"));

  const RunResult moved = script("450 455\n600 603 red\n");
  EXPECT_EQ(moved.status, 2);
  EXPECT_TRUE(contains(moved.err, "windows.txt:2: the window red holds lines converted for other settings: "))
      << moved.err;
  EXPECT_TRUE(contains(moved.err, "; WLEND 602.5, now asked 603;"))
      << moved.err;
  EXPECT_FALSE(contains(moved.err, "450-455")) << "the unchanged window is not refused";
  EXPECT_EQ(outputsOf(top("red")), red);
  const std::string reset = moved.err.substr(moved.err.find("mv "), moved.err.find('\n', moved.err.find("mv ")) -
                                                                         moved.err.find("mv "));
  ASSERT_EQ(runAsPrinted(reset, dir.path()).status, 0) << reset;
  const RunResult again = script("450 455\n600 603 red\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(outputsOf(top("red")), alone("600", "603"));
  EXPECT_EQ(outputsOf(top("red.old")), red) << "the old window kept aside";

  const RunResult otherVacuum = script("450 455\n600 603 red\n", {"--ifvac", "1"});
  EXPECT_EQ(otherVacuum.status, 2);
  for (const char* line : {"windows.txt:1: the window 450-455", "windows.txt:2: the window red"}) {
    EXPECT_TRUE(contains(otherVacuum.err, std::string(line) + " holds lines converted for other settings: IFVAC"))
        << otherVacuum.err;
  }

  // Each setting the list's windows share is compared alike.
  const struct {
    std::vector<std::string> options;
    const char* field;
  } others[] = {{{"--linout", "-1"}, "LINOUT"}, {{"--resolution", "300000"}, "RATIOLG"}};
  const Outputs converted = outputsOf(top("red"));
  for (const auto& other : others) {
    const RunResult refused = script("450 455\n600 603 red\n", other.options);
    EXPECT_EQ(refused.status, 2) << other.field;
    const size_t line = refused.err.find("windows.txt:2: the window red holds lines converted for other settings: ");
    ASSERT_NE(line, std::string::npos) << refused.err;
    const std::string said = refused.err.substr(line, refused.err.find('\n', line) - line);
    EXPECT_TRUE(contains(said, std::string("; ") + other.field + " ") || contains(said, std::string(": ") + other.field + " "))
        << said;
    EXPECT_EQ(outputsOf(top("red")), converted) << other.field;
  }

  // Laid out only, then asked for other settings: laid out again, converted as asked.
  ASSERT_EQ(script("500 505 blue\n", {"--layout-only"}, "fresh").status, 0);
  const RunResult relaid = script("500 506 blue\n", {"--ifvac", "1"}, "fresh");
  EXPECT_EQ(relaid.status, 0) << relaid.err;
  EXPECT_TRUE(contains(relaid.out, "1 laid out again for new settings")) << relaid.out;
  EXPECT_EQ(outputsOf(dir.file("fresh/blue")), alone("500", "506", "1"));
}

// A window that failed, and a window inserted into the middle of the list,
// are run by the same command again, and no other window runs twice: jobs
// are their folders. The runs are in blocks by default and record by record
// on request, the same bytes either way, and a FORT12 of the caller's
// environment reaches no window.
TEST_F(ManyWindowsScript, WindowsAreTheirFoldersNotTheirPlacesInTheList) {
  const std::string tioconv = gatedTioconv(dir);
  environment["FORT12"] = dir.file("stray.12");
  ASSERT_EQ(script("450 455\n700 701\n", {"--layout-only"}).status, 0);
  ASSERT_EQ(unlink(top("700-701/fort.14").c_str()), 0);
  ASSERT_EQ(mkdir(top("700-701/fort.14").c_str(), 0755), 0);
  const RunResult failed = script("450 455\n700 701\n", {"--tioconv", tioconv});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "manywindows: 1 of 2 windows not converted:\n"
                                   "  failed, their tioconv.err says why: 700-701 (status"))
      << failed.err;
  EXPECT_NE(readFile(top("700-701/tioconv.err")).size(), 0u);
  const Outputs first = outputsOf(top("450-455"));
  EXPECT_EQ(first, alone("450", "455"));
  EXPECT_EQ(textOf(readFile(top("450-455/buffered"))), "1\n");
  ASSERT_EQ(unlink(top("450-455/buffered").c_str()), 0);

  ASSERT_EQ(rmdir(top("700-701/fort.14").c_str()), 0);
  writeFile(top("700-701/fort.14"), {});
  const RunResult inserted = script("450 455\n600 602.5\n700 701\n", {"--tioconv", tioconv, "--record-by-record"});
  EXPECT_EQ(inserted.status, 0) << inserted.err;
  EXPECT_EQ(inserted.out.substr(inserted.out.find('\n') + 1), "manywindows: every window converted (3 windows under " +
                                                                   dir.file("top") + ")\n");
  EXPECT_EQ(outputsOf(top("600-602.5")), alone("600", "602.5"));
  EXPECT_EQ(outputsOf(top("700-701")), alone("700", "701"));
  EXPECT_EQ(textOf(readFile(top("600-602.5/buffered"))), "0\n");
  EXPECT_FALSE(fileExists(top("450-455/buffered"))) << "a window that converted is not run again";
  EXPECT_EQ(outputsOf(top("450-455")), first);
  EXPECT_FALSE(fileExists(dir.file("stray.12")));
}

// A window of no line (Angstrom typed for nm) is reported empty, by name, in
// the summary and in the exit status, by the script and by its array task,
// unless --allow-empty allows it.
TEST_F(ManyWindowsScript, AWindowOfNoLineIsReportedEmpty) {
  const std::string list = "450 455\n6100 6200 angstrom\n";
  const RunResult run = script(list);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "manywindows: 1 of 2 windows not converted:\n  empty, no line of the list in their "
                                "window (nm; --allow-empty counts them converted): angstrom\n"))
      << run.err;
  EXPECT_TRUE(contains(task(2).err, "angstrom converted no line")) << "and the array task says so";
  EXPECT_EQ(task(2).status, 78);
  EXPECT_EQ(task(1).status, 0);

  const RunResult allowed = script(list, {"--allow-empty"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_TRUE(contains(allowed.out, "every window converted")) << allowed.out;
  EXPECT_EQ(task(2).status, 0);
}

// Ctrl-C on the script's process group, and SIGKILL of GNU parallel: the
// script counts the windows that did not convert, never a signal's status,
// and waits for every window still converting before it counts. A window
// taken by another task meanwhile is refused before it touches anything.
// The same command again converts the rest as they convert alone, each
// report whole.
TEST_F(ManyWindowsScript, AStoppedRunCountsWindowsAndAnotherTaskOfAWindowTouchesNothing) {
  const std::string list = "400 405\n420 425\n440 445\n460 465\n480 485\n600 605 hold0\n650 655 hold1\n";
  const std::string launcher = dir.file("launch");
  std::string text = "#!/bin/bash\nexec setsid";
  for (const std::string& word : command(list, {"--tioconv", gatedTioconv(dir)}, "top")) text += " '" + word + "'";
  writeFile(launcher, bytesOf(text + "\n"));
  chmod(launcher.c_str(), 0755);
  ChildSetup setup;
  setup.program = launcher.c_str();
  setup.timeoutSeconds = 300;

  {  // Ctrl-C: the held windows stopped, the others converted.
    BackgroundRun run(dir.path(), environment, setup);
    waitForFile(top("hold0/started"));
    waitForFile(top("hold1/started"));
    ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
    const RunResult stopped = run.wait();
    EXPECT_EQ(stopped.status, 2) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "manywindows: 2 of 7 windows not converted (the script was stopped by SIGINT):\n"
                                      "  stopped by a signal: hold0 hold1\n"))
        << stopped.err;
  }
  for (const std::string name : {"hold0/started", "hold1/started"}) ASSERT_EQ(unlink(top(name).c_str()), 0);

  {  // SIGKILL of parallel: its windows go on; the script waits for them.
    BackgroundRun run(dir.path(), environment, setup);
    waitForFile(top("hold0/started"));
    waitForFile(top("hold1/started"));
    int parallel = -1;
    while ((parallel = childNamed(run.pid(), "parallel")) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kill(parallel, SIGKILL), 0);
    // A rerun's task of a window still converting, or a copy of an array task.
    const Bytes status = readFile(top("hold0/tioconv.status"));
    const RunResult copy = runProgram({"/bin/bash", std::string(SOURCE_DIR) + "/tools/manywindows.sbatch",
                                       dir.file("top"), top("hold0")},
                                      dir.path());
    EXPECT_EQ(copy.status, 79);
    EXPECT_EQ(copy.err, "manywindows: " + top("hold0") + " is being converted by another task; nothing done\n");
    EXPECT_EQ(readFile(top("hold0/tioconv.status")), status);
    writeFile(dir.file("gate"), {});
    const RunResult finished = run.wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_TRUE(contains(finished.out, "manywindows: every window converted (7 windows under")) << finished.out;
  }
  EXPECT_EQ(outputsOf(top("hold0")), alone("600", "605"));
  EXPECT_EQ(outputsOf(top("hold1")), alone("650", "655"));
  EXPECT_EQ(textOf(readFile(top("hold0/tioconv.err"))), "") << "the copy's refusal is not in the window's report";
  EXPECT_EQ(outputsOf(top("400-405")), alone("400", "405"));
  EXPECT_FALSE(fileExists(top("hold0/tioconv.out.part")));
}

// The array script, each task twice: the second does nothing. A task whose
// status was lost meets tioconv's 77, counts the window done and keeps the
// report of the run that converted it.
TEST_F(ManyWindowsScript, TheArrayScriptConvertsEachWindowOnceAndKeepsItsReport) {
  ASSERT_EQ(script("450 455\n600 602.5 red\n", {"--layout-only"}).status, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (int number : {1, 2}) {
      const RunResult run = task(number);
      EXPECT_EQ(run.status, 0) << run.err;
      if (pass == 1) {
        EXPECT_TRUE(contains(run.err, "converted already; nothing done")) << run.err;
      }
    }
  }
  const Outputs red = alone("600", "602.5");
  EXPECT_EQ(outputsOf(top("red")), red);
  ASSERT_EQ(unlink(top("red/tioconv.status").c_str()), 0);
  const RunResult statusLost = task(2);
  EXPECT_EQ(statusLost.status, 0) << statusLost.err;
  EXPECT_EQ(textOf(readFile(top("red/tioconv.status"))), "0\n");
  EXPECT_EQ(outputsOf(top("red")), red);
  EXPECT_EQ(task(3).status, 2) << "no line 3";
}
