// What happens outside the process: a power loss that keeps only part of a
// run, folders copied and files replaced by rename, journals no run wrote,
// outputs that keep nothing, and tiodump --check predicting the rerun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

using namespace testkit;

constexpr double WLCODESTEP = 4.999998750699306e-7;
constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;
constexpr int LINES = 300;

// Two counted earlier compact records, one full one; the window holds every
// line of the list.
void writeStart(const TempDir& dir, double wlend = 800.0) {
  ControlFields control;
  control.WLBEG = 400.0;
  control.WLEND = wlend;
  control.NLINES = 2;
  writeUnitFiles(dir, packedList(LINES, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1), control);
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

Files afterOneRun(const Environment& mode, double wlend = 800.0) {
  TempDir dir;
  writeStart(dir, wlend);
  const RunResult run = runTioconv(dir.path(), mode);
  EXPECT_EQ(run.status, 0) << run.err;
  return filesOf(dir);
}

void cutFile(const std::string& path, size_t length) {
  const Bytes bytes = readFile(path);
  writeFile(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(length, bytes.size()))));
}

RunResult check(const TempDir& dir) { return runProgram({TIODUMP_BINARY, "--check", dir.path()}, "/"); }

// A finished run whose records a power loss kept only in part (the note of
// the finished run survived): the rerun takes it back whole, says which,
// and converts it again, so the folder ends as after one uninterrupted run.
TEST(PowerCuts, AFinishedRunKeptOnlyInPartIsTakenBackWholeAndRunAgain) {
  struct Case {
    const char* what;
    void (*loss)(const TempDir& dir);
  };
  const Case cases[] = {
      {"unit 14 lost its tail", [](const TempDir& dir) { cutFile(dir.file("fort.14"), FULL_FRAMED * 100); }},
      {"unit 12 lost its tail", [](const TempDir& dir) { cutFile(dir.file("fort.12"), COMPACT_FRAMED * 150); }},
      {"unit 12 cut inside a record, unit 14 too", [](const TempDir& dir) {
         cutFile(dir.file("fort.12"), COMPACT_FRAMED * 150 + 17);
         cutFile(dir.file("fort.14"), FULL_FRAMED * 90 + 100);
       }},
      {"unit 12's last write is zeros", [](const TempDir& dir) {
         Bytes compact = readFile(dir.file("fort.12"));
         std::fill(compact.end() - 400, compact.end(), 0);
         writeFile(dir.file("fort.12"), compact);
       }},
  };
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.what);
    const Files uninterrupted = afterOneRun(mode);
    TempDir dir;
    writeStart(dir);
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    c.loss(dir);
    const RunResult checked = check(dir);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("a power loss kept only part of the records"), std::string::npos) << checked.out;
    // A mend by hand now (NLINES set to what unit 12 holds, unit 12 cut
    // to NLINES) would keep half the run, or the rerun would double it:
    // both refuse, nothing changed, until the rerun has taken it back.
    const Files lost = filesOf(dir);
    const std::string held = std::to_string(wholeRecords(lost.compact, 12).count);
    for (const std::vector<std::string>& mend :
         {std::vector<std::string>{TIODUMP_BINARY, "--set-nlines", held, dir.file("fort.93")},
          std::vector<std::string>{TIODUMP_BINARY, "--repair", "--records", ":" + held, dir.file("fort.12")},
          std::vector<std::string>{TIODUMP_BINARY, "--repair", "--records", ":" + held, dir.file("fort.14")}}) {
      const RunResult mended = runProgram(mend, "/");
      EXPECT_EQ(mended.status, 2) << mend[1] << ": " << mended.err;
      EXPECT_NE(mended.err.find("rerun tioconv"), std::string::npos) << mended.err;
    }
    EXPECT_TRUE(filesOf(dir) == lost) << "a mend changed the files of a lost run";
    const RunResult rerun = runTioconv(dir.path(), mode);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find("the last finished run (window 400 to 800 nm, NLINES 2 to 302) is not whole"),
              std::string::npos)
        << rerun.err;
    EXPECT_TRUE(filesOf(dir) == uninterrupted);
    EXPECT_EQ(runTioconv(dir.path(), mode).status, 77) << "the run again, now whole";
  }
}

// A power loss while the commit line (or the begin block) was being
// synced: its length reached the disk, its bytes did not. That is no
// forgery but a journal of a run that had not committed (or had appended
// nothing), in both settings: undone (or removed), then run again.
TEST(PowerCuts, AJournalLineThatNeverReachedTheDiskIsReadAsNotWritten) {
  struct Case {
    const char* what;
    const char* durable;
    const char* stop;       // where the run is killed
    const char* zeroed;     // the journal zero-filled from this text on
    const char* predicted;  // by tiodump --check
    const char* said;       // by the rerun
  };
  const Case cases[] = {
      {"the commit line, default", "0", "write:93:1:SIGKILL", "commit ", "which undoes the stopped run first", "undid the run that"},
      {"the commit line, durable", "1", "write:93:1:SIGKILL", "commit ", "which undoes the stopped run first", "undid the run that"},
      {"the begin block, default", "0", "write:12:1:SIGKILL", "tioconv rerun journal", "which removes it",
       "removed the incomplete rerun journal"},
      {"the begin block, durable", "1", "write:12:1:SIGKILL", "tioconv rerun journal", "which removes it",
       "removed the incomplete rerun journal"},
  };
  for (const auto& [mode, c] : everyModeWith(cases)) {
    SCOPED_TRACE(std::string(modeName(mode)) + ", " + c.what);
    const Environment env = with(mode, {{"TIOCONV_DURABLE", c.durable}});
    const Files uninterrupted = afterOneRun(env);
    TempDir dir;
    writeStart(dir);
    const RunResult stopped = runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), with(env, {{"TIOCONV_FAULT", c.stop}}));
    ASSERT_EQ(stopped.status, 128 + 9) << stopped.err;
    Bytes journal = readFile(dir.file("fort.93-journal"));
    const std::string text(journal.begin(), journal.end());
    const size_t from = text.find(c.zeroed);
    ASSERT_NE(from, std::string::npos) << text;
    std::fill(journal.begin() + static_cast<long>(from), journal.end(), 0);
    writeFile(dir.file("fort.93-journal"), journal);
    EXPECT_NE(check(dir).out.find(c.predicted), std::string::npos);
    const RunResult rerun = runTioconv(dir.path(), env);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find(c.said), std::string::npos) << rerun.err;
    EXPECT_FALSE(fileExists(dir.file("fort.93-journal")));
    EXPECT_TRUE(filesOf(dir) == uninterrupted);
  }
}

// tiodump --check only looks: it opens nothing for writing and takes no
// lock, so a run starting beside it is never refused because of it.
TEST(PowerCuts, CheckTakesNoLockAndOpensNothingForWriting) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeStart(dir);
  ASSERT_EQ(runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), {{"TIOCONV_FAULT", "close:12:1:EIO"}}).status, 28);
  const std::string trace = dir.file("trace");
  const RunResult run =
      runProgram({strace, "-f", "-qq", "-e", "trace=openat,fcntl,flock", "-o", trace, TIODUMP_BINARY, "--check", dir.path()}, "/");
  const Bytes traced = readFile(trace);
  const std::string calls(traced.begin(), traced.end());
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << run.err;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const std::string& call : lines(calls)) {
    if (call.find(dir.path()) != std::string::npos) {
      EXPECT_NE(call.find("O_RDONLY"), std::string::npos) << call;
    }
    EXPECT_EQ(call.find("F_SETLK"), std::string::npos) << call;
    EXPECT_EQ(call.find("F_OFD_SETLK"), std::string::npos) << call;
    EXPECT_EQ(call.find("flock("), std::string::npos) << call;
  }
}

// Window A finished, window B started and stopped, then a power loss took
// records of both: B's journal and A's note say what happened, so A is taken
// back whole and named, and B is converted from where A started.
TEST(PowerCuts, AStoppedWindowAfterALostOneTakesBothBackAndNamesTheLostOne) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    const Files onlyB = afterOneRun(mode, 600.0);
    TempDir dir;
    writeStart(dir);
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    // Window B: the same folder, the control record's window moved on.
    Bytes control = readFile(dir.file("fort.93"));
    TempDir windowB;
    writeStart(windowB, 600.0);
    const Bytes other = readFile(windowB.file("fort.93"));
    std::copy(other.begin() + 4 + 2808, other.begin() + 4 + 2816, control.begin() + 4 + 2808);
    writeFile(dir.file("fort.93"), control);
    const RunResult stopped =
        runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), with(mode, {{"TIOCONV_FAULT", "close:12:1:EIO"}}));
    ASSERT_EQ(stopped.status, 28) << stopped.err;
    cutFile(dir.file("fort.12"), COMPACT_FRAMED * 100);
    cutFile(dir.file("fort.14"), FULL_FRAMED * 50);
    const RunResult rerun = runTioconv(dir.path(), mode);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find("the last finished run (window 400 to 800 nm, NLINES 2 to 302)"), std::string::npos)
        << rerun.err;
    EXPECT_NE(rerun.err.find("run that window again"), std::string::npos) << rerun.err;
    EXPECT_TRUE(filesOf(dir) == onlyB);
  }
}

// Identity by content: a copied finished folder, or a unit replaced by its
// copy, is still the finished run (77); a stopped run whose control record
// was replaced by an identical copy is still undone.
TEST(PowerCuts, CopiesAndRenamesAreKnownByWhatTheyHold) {
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    SCOPED_TRACE(modeName(mode));
    TempDir dir;
    writeStart(dir);
    ASSERT_EQ(runTioconv(dir.path(), mode).status, 0);
    TempDir copy;
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "cp -a ./. " + copy.path()}, dir.path()).status, 0);
    EXPECT_EQ(runTioconv(copy.path(), mode).status, 77) << "a copied folder";
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "cp fort.12 x && mv x fort.12 && cp fort.14 y && mv y fort.14"}, dir.path()).status, 0);
    EXPECT_EQ(runTioconv(dir.path(), mode).status, 77) << "units replaced by their copies";

    // A stopped run, its journal left, then a file replaced by its copy,
    // or the folder copied elsewhere: the rerun (in the copy, of the copy's
    // files) undoes it all the same.
    const Files uninterrupted = afterOneRun(mode);
    const char* const replacements[] = {
        "cp fort.93 t && mv t fort.93",
        "cp fort.12 x && mv x fort.12 && cp fort.14 y && mv y fort.14",
        "cp -a ./. \"$COPY\"",
    };
    for (const char* replacement : replacements) {
      SCOPED_TRACE(replacement);
      TempDir stopped;
      TempDir copied;
      writeStart(stopped);
      ASSERT_EQ(runProgram({TIOCONV_FAULTS_BINARY}, stopped.path(), with(mode, {{"TIOCONV_FAULT", "close:12:1:EIO"}})).status, 28);
      ASSERT_EQ(runProgram({"/bin/sh", "-c", replacement}, stopped.path(), {{"COPY", copied.path()}}).status, 0);
      const TempDir& rerunIn = fileExists(copied.file("fort.93")) ? copied : stopped;
      ASSERT_TRUE(fileExists(rerunIn.file("fort.93-journal")));
      const RunResult checked = check(rerunIn);
      EXPECT_NE(checked.out.find("rerun tioconv, which undoes the stopped run first"), std::string::npos) << checked.out;
      const RunResult rerun = runTioconv(rerunIn.path(), mode);
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      EXPECT_NE(rerun.err.find("undid the run that"), std::string::npos) << rerun.err;
      EXPECT_TRUE(filesOf(rerunIn) == uninterrupted);
    }
  }
}

// A field of a begin block's line replaced (the line that starts with
// `line`, its words counted from 0), the fingerprint recomputed: what a
// hand-made journal would be.
struct FieldEdit {
  std::string line;
  size_t word;
  std::string value;
};

std::string withFieldEdited(const std::string& journal, const FieldEdit& edit) {
  std::string body;
  for (const std::string& line : lines(journal.substr(0, journal.find("begin ")))) {
    if (line.rfind(edit.line + " ", 0) != 0) {
      body += line + "\n";
      continue;
    }
    std::vector<std::string> words;
    for (size_t at = 0; at <= line.size();) {
      const size_t space = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    EXPECT_LT(edit.word, words.size()) << line;
    if (edit.word < words.size()) words[edit.word] = edit.value;
    std::string edited;
    for (const std::string& word : words) edited += (edited.empty() ? "" : " ") + word;
    body += edited + "\n";
  }
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : body) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  char print[17];
  std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(hash));
  return body + "begin " + print + "\n";
}

// A journal whose numbers no run writes is refused, nothing changed, and
// tiodump --check says so, as it says 73 wherever the rerun gives it.
TEST(PowerCuts, AJournalNoRunCouldWriteIsRefusedAndCheckSaysSo) {
  struct Case {
    const char* what;
    std::vector<FieldEdit> edits;
    const char* why;
  };
  // Unit 12 starts at 80 bytes: two counted records.
  const Case cases[] = {
      {"NLINES 1 beside two records", {{"NLINES", 1, "1"}},
       "unit 12's length 80 is not NLINES 1 whole records"},
      {"NLINES -5, unit 12 cut in the middle of a record", {{"NLINES", 1, "-5"}, {"unit 12", 5, "100"}},
       "its NLINES is -5"},
      {"unit 12 in the middle of a record", {{"unit 12", 5, "100"}}, "unit 12's length 100 is not NLINES 2 whole records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeStart(dir);
    ASSERT_EQ(runProgram({TIOCONV_FAULTS_BINARY}, dir.path(), {{"TIOCONV_FAULT", "close:12:1:EIO"}}).status, 28);
    const Bytes written = readFile(dir.file("fort.93-journal"));
    std::string journal(written.begin(), written.end());
    for (const FieldEdit& edit : c.edits) journal = withFieldEdited(journal, edit);
    writeFile(dir.file("fort.93-journal"), Bytes(journal.begin(), journal.end()));
    const Files before = filesOf(dir);
    const RunResult checked = check(dir);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find(std::string(c.why) + ", which no run writes: a rerun of tioconv refuses it (73)"),
              std::string::npos)
        << checked.out;
    const RunResult run = runTioconv(dir.path());
    EXPECT_EQ(run.status, 73);
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_TRUE(filesOf(dir) == before) << "acted on";
  }

  // Unit 12 cut below the start of a stopped run: check and rerun both 73.
  TempDir cut;
  writeStart(cut);
  ASSERT_EQ(runProgram({TIOCONV_FAULTS_BINARY}, cut.path(), {{"TIOCONV_FAULT", "close:12:1:EIO"}}).status, 28);
  writeFile(cut.file("fort.12"), earlierCompactRecords(1));
  EXPECT_NE(check(cut).out.find("refuses it (73)"), std::string::npos);
  EXPECT_EQ(runTioconv(cut.path()).status, 73);
}

// Only regular files keep records, so only they make a repeat; the journal
// and the note are no unit, and a journal or note that is no file is
// refused before anything is converted.
TEST(PowerCuts, OnlyRealFilesAreRepeatsAndTheNotesPlacesAreKeptFree) {
  TempDir devices;
  writeStart(devices);
  const Environment toNull = {{"FORT12", "/dev/null"}, {"FORT14", "/dev/null"}};
  EXPECT_EQ(runTioconv(devices.path(), toNull).status, 0);
  EXPECT_EQ(runTioconv(devices.path(), toNull).status, 0) << "a second run into /dev/null";

  // Unit 12 a FIFO with a reader (the test), which keeps nothing: the
  // second run sends the window again. Both runs' records fit in the pipe.
  TempDir piped;
  writeStart(piped);
  const std::string fifo = piped.file("buffer.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* which : {"the first run", "the second run"}) {
    const RunResult run = runTioconv(piped.path(), {{"FORT12", fifo}});
    EXPECT_EQ(run.status, 0) << which << ": " << run.err;
  }
  Bytes received(4 * LINES * COMPACT_FRAMED);
  const ssize_t got = read(reader, received.data(), received.size());
  close(reader);
  EXPECT_EQ(got, static_cast<ssize_t>(2 * LINES * COMPACT_FRAMED)) << "the window once per run";

  TempDir named;
  writeStart(named);
  ASSERT_EQ(runTioconv(named.path()).status, 0);
  const RunResult levels = runTioconv(named.path(), {{"FORT48", named.file("fort.93-lastrun")}});
  EXPECT_EQ(levels.status, 30);
  EXPECT_NE(levels.err.find("same file as the note of the last finished run"), std::string::npos) << levels.err;

  for (const char* place : {"fort.93-lastrun", "fort.93-journal"}) {
    SCOPED_TRACE(std::string("a folder named ") + place);
    TempDir folder;
    writeStart(folder);
    ASSERT_EQ(mkdir(folder.file(place).c_str(), 0755), 0);
    const Files before = filesOf(folder);
    const RunResult run = runTioconv(folder.path());
    EXPECT_EQ(run.status, 73);
    EXPECT_NE(run.err.find("is a folder, not a regular file"), std::string::npos) << run.err;
    EXPECT_TRUE(filesOf(folder) == before) << "converted before the refusal";
  }
}

}  // namespace
