// Units 12, 14 and 93 in step: the run refuses files that are not, before it
// appends anything; tiodump --check finds the same by the same checks; every
// command printed after "mend with: ", run as printed, leaves the files in
// step for those checks, and the run then goes. The tools that mend take the
// files as a run does: never while a run holds them or a journal is there.

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t COMPACT_FRAMED = 40;

std::string messageOf(int number) {
  switch (number) {
    case 71: return "output file ends inside a record";
    case 72: return "control record does not count the line buffer";
    case 76: return "unit 14 holds more records than the line buffer";
    default: return "?";
  }
}

// `count` full records, each of its own bytes.
Bytes fullRecords(int count) {
  Bytes file;
  for (int i = 1; i <= count; ++i) {
    const Bytes record = framed(Bytes(224, static_cast<unsigned char>(i)));
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes firstBytes(const Bytes& bytes, size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

struct Pipeline {
  int32_t nlines;
  int32_t linout;
  Bytes compact;
  Bytes full;
};

// Three lines in the window, converted by every run that goes.
void writePipeline(const TempDir& dir, const Pipeline& files) {
  ControlFields control;
  control.NLINES = files.nlines;
  control.LINOUT = files.linout;
  writeUnitFiles(dir, packedList(3, 12429219, 1), control);
  writeFile(dir.file("fort.12"), files.compact);
  writeFile(dir.file("fort.14"), files.full);
}


// Units 12, 14 and 93 of a run directory whose unit 12 is too long to read
// whole: unit 12 as its length and its last compact record.
struct HugeFiles {
  off_t compactLength = -1;
  Bytes lastCompact, full, control;
  bool operator==(const HugeFiles&) const = default;
};
HugeFiles hugeFilesOf(const TempDir& dir) {
  HugeFiles files{-1, Bytes(COMPACT_FRAMED), readFile(dir.file("fort.14")), readFile(dir.file("fort.93"))};
  const int fd = open(dir.file("fort.12").c_str(), O_RDONLY);
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size >= static_cast<off_t>(COMPACT_FRAMED) &&
      pread(fd, files.lastCompact.data(), COMPACT_FRAMED, status.st_size - static_cast<off_t>(COMPACT_FRAMED)) ==
          static_cast<ssize_t>(COMPACT_FRAMED)) {
    files.compactLength = status.st_size;
  }
  if (fd >= 0) close(fd);
  return files;
}

std::string withDir(std::string text, const TempDir& dir) {
  for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.path());
  return text;
}

RunResult check(const std::string& directory, const std::map<std::string, std::string>& env = {}) {
  // From another folder: DIR names the files.
  return runProgram({TIODUMP_BINARY, "--check", directory}, "/", env);
}

// NLINES counts unit 12's whole records, and with full records written unit
// 14 ends on whole records no more than those.
void expectInStep(const TempDir& dir, int32_t linout) {
  const int32_t nlines = i32At(records(readFile(dir.file("fort.93"))).at(0), 0);
  const WholeRecords compact = wholeRecords(readFile(dir.file("fort.12")), 12);
  EXPECT_EQ(compact.damage, "");
  EXPECT_EQ(static_cast<size_t>(nlines), compact.count);
  if (linout < 0) return;
  const WholeRecords full = wholeRecords(readFile(dir.file("fort.14")), 14);
  EXPECT_EQ(full.damage, "");
  EXPECT_LE(full.count, compact.count);
}

// After the mend, or with nothing to mend: --check finds the files in step,
// the run in `mode` goes, and they are in step after it.
void expectRunGoes(const TempDir& dir, int32_t linout, const Environment& mode) {
  const RunResult checked = check(dir.path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out.rfind("consistent: ", 0), 0u) << checked.out;
  const RunResult run = runTioconv(dir.path(), mode);
  EXPECT_EQ(run.status, 0) << run.err;
  expectInStep(dir, linout);
}

const std::string JOURNAL_LINE_END =
    ": a run on these files stopped before it ended; rerun tioconv, which undoes the stopped run first";
const std::string FOREIGN_JOURNAL_LINE_END =
    " is not a rerun journal of tioconv: a rerun refuses it (73); move it out of the way";

}  // namespace

// Every way the files can be out of step: the run stops with the first
// finding and changes nothing; --check lists them all, each with the one
// mend; the mend, run as printed, leaves them in step and the run goes.
// Where unit 12 holds records that NLINES does not count, both readings are
// printed, and the one that keeps them (NLINES counts them, unit 12 as it
// was) leaves the files in step too. Each case in both modes, which start
// from the same mended files and end with the same bytes.
TEST(Consistency, EveryPrintedMendLeavesTheFilesInStepAndTheRunGoes) {
  struct Expected {
    int number;
    int unit;
    std::string detail;  // before "; mend with: "
  };
  struct Case {
    const char* what;
    Pipeline files;
    std::vector<Expected> findings;  // none: in step
    std::string mend;                // with DIR for the run directory
    std::string keep = {};           // the mend that keeps uncounted records, where there are any
  };
  const Case cases[] = {
      {"the shell emptied unit 12 (tioconv > fort.12)", {5, 0, {}, fullRecords(5)},
       {{72, 12, "NLINES is 5 but unit 12 holds 0 records"},
        {76, 14, "unit 14 holds 5 full records but unit 12 holds 0 compact records"}},
       "tiodump --set-nlines 0 DIR/fort.93 && tiodump --repair --records :0 DIR/fort.14"},
      {"unit 14 five records ahead", {2, 0, earlierCompactRecords(2), fullRecords(7)},
       {{76, 14, "unit 14 holds 7 full records but unit 12 holds 2 compact records"}},
       "tiodump --repair --records :2 DIR/fort.14"},
      {"uncounted records in both, unit 14 behind unit 12", {3, 0, earlierCompactRecords(5), fullRecords(4)},
       {{72, 12, "NLINES is 3 but unit 12 holds 5 records"}},
       "tiodump --repair --records :3 DIR/fort.12 && tiodump --repair --records :3 DIR/fort.14",
       "tiodump --set-nlines 5 DIR/fort.93"},
      {"a negative count, unit 14 ahead", {-5, 0, earlierCompactRecords(2), fullRecords(3)},
       {{72, 12, "NLINES is -5 but unit 12 holds 2 records"},
        {76, 14, "unit 14 holds 3 full records but unit 12 holds 2 compact records"}},
       "tiodump --set-nlines 2 DIR/fort.93 && tiodump --repair --records :2 DIR/fort.14"},
      {"unit 12 cut inside a record after uncounted ones",
       {2, 0, join(earlierCompactRecords(4), firstBytes(earlierCompactRecords(1), 20)), fullRecords(2)},
       {{71, 12,
         "unit 12 damaged at offset 160 (short final record: count 32 needs 40 bytes, the file has 20 from here); "
         "the last whole record ends at offset 160 of 180 bytes"},
        {72, 12, "NLINES is 2 but unit 12 holds 4 records"}},
       "tiodump --repair --records :2 DIR/fort.12", "tiodump --repair DIR/fort.12 && tiodump --set-nlines 4 DIR/fort.93"},
      {"unit 14 zero-filled after records ahead of unit 12",
       {2, 0, earlierCompactRecords(2), join(fullRecords(3), Bytes(4096, 0))},
       {{71, 14,
         "unit 14 damaged at offset 696 (a record of 0 data bytes); the last whole record ends at offset 696 of 4792 "
         "bytes"},
        {76, 14, "unit 14 holds 3 full records but unit 12 holds 2 compact records"}},
       "tiodump --repair --records :2 DIR/fort.14"},
      {"stale outputs with full records off, unit 14 beside unit 12", {0, -1, earlierCompactRecords(3), fullRecords(3)},
       {{72, 12, "NLINES is 0 but unit 12 holds 3 records"}},
       "tiodump --repair --records :0 DIR/fort.12 && tiodump --repair --records :0 DIR/fort.14",
       "tiodump --set-nlines 3 DIR/fort.93"},
      {"fewer full records than compact ones", {3, 0, earlierCompactRecords(3), fullRecords(1)}, {}, ""},
      {"unit 14 ahead with full records off", {2, -1, earlierCompactRecords(2), fullRecords(7)}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Files> mendedByMode, endByMode;
    for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
      SCOPED_TRACE(modeName(mode));
      TempDir dir;
      writePipeline(dir, c.files);
      if (!c.findings.empty()) {
        const Files before = filesOf(dir);
        const std::string mend = withDir(c.mend, dir);
        const std::string mendLines = mendText(mend, withDir(c.keep, dir));
        const auto pathOf = [&dir](int unit) { return dir.file("fort." + std::to_string(unit)); };

        const Expected& first = c.findings[0];
        const RunResult refused = runTioconv(dir.path(), mode);
        EXPECT_EQ(refused.status, first.number);
        EXPECT_EQ(refused.err, failureDiagnostic(first.number, messageOf(first.number), first.unit,
                                                 pathOf(first.unit), 0, first.detail + mendLines));
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(filesOf(dir) == before) << "changed by a refused run";

        std::string listed;
        for (const Expected& finding : c.findings) {
          listed += "severe (" + std::to_string(finding.number) + "): " + messageOf(finding.number) + ", unit " +
                    std::to_string(finding.unit) + ", file " + pathOf(finding.unit) + ": " + finding.detail +
                    mendLines + "\n";
        }
        const RunResult checked = check(dir.path());
        EXPECT_EQ(checked.status, 1) << checked.err;
        EXPECT_EQ(checked.out, listed);
        EXPECT_TRUE(filesOf(dir) == before) << "changed by tiodump --check";

        const RunResult mended = runAsPrinted(mendCommandOf(refused.err), dir.path());
        ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
      }
      mendedByMode.push_back(filesOf(dir));
      expectRunGoes(dir, c.files.linout, mode);
      endByMode.push_back(filesOf(dir));
      if (c.keep.empty()) continue;
      SCOPED_TRACE("the reading that keeps the records");
      TempDir kept;
      writePipeline(kept, c.files);
      const Bytes compact = readFile(kept.file("fort.12"));
      const Bytes wholeCompact = firstBytes(compact, wholeRecords(compact, 12).count * COMPACT_FRAMED);
      ASSERT_EQ(runAsPrinted(withDir(c.keep, kept), kept.path()).status, 0);
      EXPECT_EQ(readFile(kept.file("fort.12")), wholeCompact) << "a record lost by the mend that keeps them";
      expectRunGoes(kept, c.files.linout, mode);
    }
    expectTheModesAgree(mendedByMode, "before the run");
    expectTheModesAgree(endByMode, "after the run");
  }
}

// A unit 12 with more records than int32 NLINES can count (a sparse file
// whose last record is whole): the mend is one that tiodump takes, and it
// leaves a line buffer that NLINES counts.
TEST(Consistency, ACountThatNlinesCannotHoldGetsAMendTiodumpTakes) {
  constexpr int64_t HELD = int64_t{INT32_MAX} + 6;  // 2147483653
  const off_t size = static_cast<off_t>(HELD * static_cast<int64_t>(COMPACT_FRAMED));
  for (const int32_t nlines : {-1, 0}) {
    SCOPED_TRACE("NLINES " + std::to_string(nlines));
    std::vector<Files> mendedByMode, endByMode;
    for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
      SCOPED_TRACE(modeName(mode));
      TempDir dir;
      writePipeline(dir, {nlines, 0, {}, {}});
      const Bytes last = earlierCompactRecords(1);
      {
        const int fd = open(dir.file("fort.12").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, size) != 0) {
          const int error = errno;
          close(fd);
          if (error == EFBIG || error == EINVAL) GTEST_SKIP() << "no file this long here: " << std::strerror(error);
          FAIL() << std::strerror(error);
        }
        ASSERT_EQ(pwrite(fd, last.data(), last.size(), size - static_cast<off_t>(last.size())),
                  static_cast<ssize_t>(last.size()));
        close(fd);
      }
      // Emptied: no run writes more records than NLINES counts.
      std::string mend = "tiodump --repair --records :0 DIR/fort.12";
      if (nlines < 0) mend += " && tiodump --set-nlines 0 DIR/fort.93";
      mend = withDir(mend, dir);
      const HugeFiles before = hugeFilesOf(dir);
      ASSERT_EQ(before.compactLength, size);
      const RunResult refused = runTioconv(dir.path(), mode);
      // Without its refusal nothing mends unit 12, which is too long to read.
      ASSERT_EQ(refused.status, 72) << refused.err;
      EXPECT_EQ(refused.err, failureDiagnostic(72, messageOf(72), 12, dir.file("fort.12"), 0,
                                               "NLINES is " + std::to_string(nlines) +
                                                   " but unit 12 holds 2147483653 records; mend with: " + mend));
      EXPECT_TRUE(hugeFilesOf(dir) == before) << "changed by a refused run";
      const RunResult mended = runAsPrinted(mendCommandOf(refused.err), dir.path());
      ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
      mendedByMode.push_back(filesOf(dir));
      expectRunGoes(dir, 0, mode);
      endByMode.push_back(filesOf(dir));
    }
    expectTheModesAgree(mendedByMode, "before the run");
    expectTheModesAgree(endByMode, "after the run");
  }
}

// --check names the files a run in DIR would use, by its FORTn variables
// (relative ones from DIR) and fort.NN there, and says what a stopped run
// and a running one leave: a journal to undo by rerunning, files held.
TEST(Consistency, CheckReadsTheRunsFilesAndSaysWhatAStoppedOrRunningRunLeaves) {
  {
    SCOPED_TRACE("FORT12 naming a file of another name");
    TempDir dir;
    writePipeline(dir, {0, 0, {}, {}});
    writeFile(dir.file("buffer"), earlierCompactRecords(2));
    const std::map<std::string, std::string> env{{"FORT12", "buffer"}};
    const RunResult checked = runProgram({TIODUMP_BINARY, "--check"}, dir.path(), env);
    EXPECT_EQ(checked.status, 1);
    const std::string mend = "tiodump --repair --records :0 --kind compact " + dir.file("buffer");
    EXPECT_EQ(checked.out, "severe (72): " + messageOf(72) + ", unit 12, file " + dir.file("buffer") +
                               ": NLINES is 0 but unit 12 holds 2 records" +
                               mendText(mend, "tiodump --set-nlines 2 " + dir.file("fort.93")) + "\n");
    ASSERT_EQ(runAsPrinted(mend, "/").status, 0);
    EXPECT_EQ(runProgram({TIODUMP_BINARY, "--check"}, dir.path(), env).status, 0);
  }
  {
    // Stopped and rerun in either mode, the files end as one uninterrupted
    // run's, here one record by record.
    SCOPED_TRACE("a stopped run's journal");
    const Pipeline files{2, 0, earlierCompactRecords(2), fullRecords(2)};
    TempDir reference;
    writePipeline(reference, files);
    ASSERT_EQ(runTioconv(reference.path()).status, 0);
    const Files uninterrupted = filesOf(reference);
    for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
      SCOPED_TRACE(modeName(mode));
      TempDir dir;
      writePipeline(dir, files);
      const RunResult stopped =
          runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), with(mode, {{"TIOCONV_FAULT", "close:12:1:EIO"}}));
      ASSERT_EQ(stopped.status, 28) << stopped.err;
      const Files before = filesOf(dir);
      const Bytes journal = readFile(dir.file("fort.93-journal"));
      const RunResult checked = check(dir.path());
      EXPECT_EQ(checked.status, 1);
      EXPECT_EQ(checked.out, "rerun journal " + dir.file("fort.93-journal") + JOURNAL_LINE_END + "\n");
      EXPECT_TRUE(filesOf(dir) == before);
      EXPECT_EQ(readFile(dir.file("fort.93-journal")), journal);
      const RunResult rerun = runTioconv(dir.path(), mode);
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      // The rerun finished the window: --check finds the files in step (a
      // third run would be the repeat of a finished one).
      const RunResult after = check(dir.path());
      EXPECT_EQ(after.status, 0) << after.out << after.err;
      EXPECT_EQ(after.out.rfind("consistent: ", 0), 0u) << after.out;
      expectInStep(dir, 0);
      EXPECT_TRUE(filesOf(dir) == uninterrupted) << "the rerun's files differ from an uninterrupted run's";
    }
  }
  {
    // What is there is judged as the rerun judges it: one the rerun refuses
    // is never said to be undone by rerunning.
    SCOPED_TRACE("a journal that is not a stopped run's");
    const std::string distrusted =
        ": a rerun of tioconv refuses it (73); look at it, and if it is no run's of yours, move it out of the way";
    struct Case {
      const char* what;
      std::function<void(const std::string&)> make;
      std::string lineEnd;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         " is a FIFO, not a regular file" + distrusted},
        {"another program's file", [](const std::string& path) { writeFile(path, {'h', 'i', '\n'}); },
         FOREIGN_JOURNAL_LINE_END},
        {"writable by others",
         [](const std::string& path) {
           writeFile(path, {'h', 'i', '\n'});
           ASSERT_EQ(chmod(path.c_str(), 0666), 0);
         },
         " may be written by others than its owner (mode 0666)" + distrusted},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      writePipeline(dir, {2, 0, earlierCompactRecords(2), fullRecords(2)});
      c.make(dir.file("fort.93-journal"));
      const RunResult checked = check(dir.path());
      EXPECT_EQ(checked.status, 1);
      EXPECT_EQ(checked.out, "rerun journal " + dir.file("fort.93-journal") + c.lineEnd + "\n");
      EXPECT_EQ(runTioconv(dir.path()).status, 73);
    }
  }
  {
    SCOPED_TRACE("a run holding unit 14");
    TempDir dir;
    writePipeline(dir, {2, 0, earlierCompactRecords(2), fullRecords(2)});
    const int fd = open(dir.file("fort.14").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    const RunResult checked = check(dir.path());
    close(fd);
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, "tiodump: " + std::string(std::strerror(EAGAIN)) +
                               "\ntiodump: another run is using this file; one run at a time may write it: wait for the other run to end, "
                               "then run tioconv again (its lock does not name its process; fuser -v on the file does)\n"
                               "tiodump: severe (269): An other process has this file locked for shared/exclusive "
                               "use, unit 14, file " +
                               dir.file("fort.14") + "\n");
  }
}

// --repair and --set-nlines take the file as a run takes it: while a run
// holds it they stop with the run's 269 lines, and while a rerun journal is
// there (the environment's, or the one beside a fort.93 in the file's
// folder) they refuse; either way nothing is changed. Free, they change it.
TEST(Consistency, TheMendingToolsRefuseWhileARunHoldsTheFileOrAJournalIsThere) {
  struct Tool {
    const char* file;
    int unit;
    std::vector<std::string> options;  // before the file's path
  };
  const Tool tools[] = {
      {"fort.12", 12, {"--repair", "--records", ":1"}},
      {"fort.14", 14, {"--repair", "--records", ":1"}},
      {"fort.93", 93, {"--set-nlines", "1"}},
  };
  enum class Obstacle { Lock, JournalBeside, JournalOfTheEnvironment, None };
  for (const Tool& tool : tools) {
    for (const Obstacle obstacle :
         {Obstacle::Lock, Obstacle::JournalBeside, Obstacle::JournalOfTheEnvironment, Obstacle::None}) {
      SCOPED_TRACE(std::string(tool.file) + ", obstacle " + std::to_string(static_cast<int>(obstacle)));
      TempDir dir;
      TempDir elsewhere;
      writePipeline(dir, {2, 0, earlierCompactRecords(2), fullRecords(2)});
      const std::string path = dir.file(tool.file);
      std::vector<std::string> argv{TIODUMP_BINARY};
      argv.insert(argv.end(), tool.options.begin(), tool.options.end());
      argv.push_back(path);
      std::map<std::string, std::string> env;
      std::string journal;
      int fd = -1;
      switch (obstacle) {
        case Obstacle::Lock: {
          fd = open(path.c_str(), O_RDWR);
          ASSERT_GE(fd, 0);
          struct flock lock {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
          break;
        }
        case Obstacle::JournalBeside:
          journal = dir.file("fort.93-journal");
          break;
        case Obstacle::JournalOfTheEnvironment:
          writeFile(elsewhere.file("fort.93"), readFile(dir.file("fort.93")));
          env["FORT93"] = elsewhere.file("fort.93");
          journal = elsewhere.file("fort.93-journal");
          break;
        case Obstacle::None:
          break;
      }
      if (!journal.empty()) writeFile(journal, {'t', 'i', 'o', '\n'});
      const Files before = filesOf(dir);
      const RunResult run = runProgram(argv, "/", env);
      if (fd >= 0) close(fd);
      if (obstacle == Obstacle::None) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(filesOf(dir) == before) << "a free file was not changed";
        continue;
      }
      EXPECT_EQ(run.status, 2);
      if (obstacle == Obstacle::Lock) {
        EXPECT_EQ(run.err, "tiodump: " + std::string(std::strerror(EAGAIN)) +
                               "\ntiodump: another run is using this file; one run at a time may write it: wait for the other run to end, "
                               "then run tioconv again (its lock does not name its process; fuser -v on the file does)\n"
                               "tiodump: severe (269): An other process has this file locked for shared/exclusive "
                               "use, unit " +
                               std::to_string(tool.unit) + ", file " + path + "\n");
      } else {
        EXPECT_EQ(run.err, "tiodump: rerun journal " + journal + FOREIGN_JOURNAL_LINE_END + "\n");
      }
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(filesOf(dir) == before) << "changed by a refused tool";
    }
  }
}
