#pragma once
// Fixtures made by the tests themselves: byte builders for every file layout,
// a temporary directory holding a complete set of unit files, and a runner
// for the real tioconv binary.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os/systemdoor.h"

namespace testkit {

// The door to the system of the tests that call the converter's parts in
// this process, as a program's main makes one.
tio::SystemDoor& systemDoor();

// Whether the tests run on an AddressSanitizer build: its runtime makes
// system calls of its own (memory mapped as the allocator grows, its signal
// stack on the way out) that a trace of a run then shows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

using Bytes = std::vector<unsigned char>;

// Little-endian byte builder.
struct ByteWriter {
  Bytes bytes;
  ByteWriter& i16(int16_t v);
  ByteWriter& u16(uint16_t v);
  ByteWriter& i32(int32_t v);
  ByteWriter& f32(float v);
  ByteWriter& f64(double v);
  ByteWriter& raw(const Bytes& data);
  ByteWriter& text(const std::string& s);
};

int32_t i32At(const Bytes& b, size_t offset);
float f32At(const Bytes& b, size_t offset);
double f64At(const Bytes& b, size_t offset);

// count, data, count.
Bytes framed(const Bytes& data);
// The data of every framed record of a file, in order, judged by the frame
// rule of the unit its first record's length names (units/unitframes.h);
// throws std::runtime_error naming the damage.
std::vector<Bytes> records(const Bytes& file);

// The whole records of a file of unit 12, 14, 48 or 93 by that unit's frame
// rule, and what is wrong after them, as tioconv and tiodump name it (empty
// when nothing is).
struct WholeRecords {
  size_t count = 0;
  std::string damage;
};
WholeRecords wholeRecords(const Bytes& file, int unit);

// The fields of a control record; DECKJ is filled with a recognisable pattern.
struct ControlFields {
  int32_t NLINES = 0;
  int32_t LENGTH = 7;
  int32_t IFVAC = 0;
  int32_t IFNLTE = 0;
  int32_t N19 = 19;
  float TURBV = 2.0f;
  int32_t IFPRED = 1;
  double WLBEG = 499.0;
  double WLEND = 501.0;
  double RESOLU = 500000.0;
  double RATIO = 1.000002;
  double RATIOLG = 0.0;  // 0 means ln(1 + 1/500000)
  float CUTOFF = 0.001f;
  int32_t LINOUT = 0;
};
// The 2848 data bytes.
Bytes controlRecord(const ControlFields& fields);

struct PackedFields {
  int32_t IWL = 12429219;
  int16_t ISOCODE = 8952;
  uint16_t LOGCODE1 = 20000;
  int16_t LOGCODE2 = 15000;
  int16_t LOGCODE3 = 24000;
  int16_t LEVCODE1 = 100;
  int16_t LEVCODE2 = 53;
};
Bytes packedLine(const PackedFields& fields);
// A sorted list of `count` lines with codes first, first + step, ...
Bytes packedList(int count, int32_t firstCode, int32_t step);

inline constexpr size_t LEVEL_TABLES_LENGTH = 22621200;

// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// A framed level-table record of the full size, all zero (a sparse file).
void writeZeroLevelTables(const std::string& path);

// Chosen values of one level in a level-table fixture: ETIO(level, slot),
// STATETIO(level, slot) (label padded with blanks to 8 bytes) and XJTIO(level),
// which all slots share.
struct LevelValues {
  int level;  // 1..269300
  int slot;   // 1..5
  double energy;
  float j;
  std::string label;
};
// A framed level-table record of the full size, zero but for `levels`
// (a sparse file; the values are written in place with pwrite).
void writeLevelTables(const std::string& path, const std::vector<LevelValues>& levels);

// `count` compact records of an earlier run (framed, 40 bytes each; the
// first item of record i is -i, so each can be told apart).
Bytes earlierCompactRecords(int count);

// A control record whose window, 400 to 800 nm, holds 1.38 million
// consecutive codes, and a list of `count` consecutive codes from the
// window's start: every line is converted and every record differs.
ControlFields wideWindow(int32_t linout = 0);
Bytes wideWindowList(int count);

// Writes fort.11, fort.12 (the NLINES earlier compact records the control
// record counts), fort.14 (empty), fort.48 (zero level tables) and fort.93
// into dir.
void writeUnitFiles(const TempDir& dir, const Bytes& lineList, const ControlFields& control);

// The wide window's first `lines` codes as the list, and outputs that hold
// the records of earlier runs: `earlierRecords` counted compact records and
// one full record (an earlier run had LINOUT -1), so that unit 14 is behind
// unit 12.
void writeEarlierRun(const TempDir& dir, int lines, int32_t earlierRecords);

using Environment = std::map<std::string, std::string>;

// The environment of each output mode: record by record (FORTBUFFERED
// unset) and block-buffered.
inline const Environment RECORD_BY_RECORD = {};
inline const Environment IN_BLOCKS = {{"FORTBUFFERED", "1"}};

// The mode's name, for the trace of a case run in it.
const char* modeName(const Environment& mode);

// `env` with the variables of `more` set, over any of the same name.
Environment with(Environment env, const Environment& more);

// Each case of a table in each output mode, record by record first.
template <typename Case, size_t N>
std::vector<std::pair<Environment, Case>> everyModeWith(const Case (&cases)[N]) {
  std::vector<std::pair<Environment, Case>> all;
  for (const Environment& mode : {RECORD_BY_RECORD, IN_BLOCKS}) {
    for (const Case& c : cases) all.emplace_back(mode, c);
  }
  return all;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs tioconv in `cwd` with FORT* variables removed from the environment and
// then `env` added (an empty value is set as empty; a name already in the
// environment, such as HOME, takes the value given).
RunResult runTioconv(const std::string& cwd, const std::map<std::string, std::string>& env = {});

// Runs any program the same way.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {});

// Lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);

// The command after "mend with: " in the line before a failure's fixed line
// (the last line of `err`); empty when there is none.
std::string mendCommandOf(const std::string& err);
// The end of a finding's detail: "; mend with: " and `mend`; or, where the
// files leave two readings open (records that NLINES does not count), the
// line that keeps the records with `keep`, a line feed, and the line that
// cuts them with `mend` (the one mendCommandOf finds).
std::string mendText(const std::string& mend, const std::string& keep = {});
// A printed command run as a user pastes it: by /bin/sh in `cwd`, with
// tiodump on the PATH.
RunResult runAsPrinted(const std::string& command, const std::string& cwd);
// The system calls of a trace of `strace -f`, in its order, each whole: an
// "<unfinished ...>" half joined with the "<... resumed>" half of its thread.
struct TracedCall {
  std::string thread, call;
};
std::vector<TracedCall> wholeCallsOf(const std::string& trace);

// How a run is started beyond runTioconv's environment: limits and closed
// descriptors set in the child just before exec, and a deadline.
struct ChildSetup {
  long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes; -1: none
  bool closeStdin = false;        // started with descriptor 0 closed
  bool closeStdout = false;       // ... 1 closed
  bool closeStderr = false;       // ... 2 closed
  bool stdoutReaderGone = false;  // stdout a pipe whose reader has already gone
  int timeoutSeconds = 60;        // then killed: status 128 + SIGKILL
  const char* program = nullptr;  // the program run; nullptr: tioconv
  std::vector<std::string> arguments = {};  // its arguments
  const char* stdoutPath = nullptr;         // stdout this file, opened for writing (/dev/full)
};

// A tioconv started in the background, with standard output and error
// collected in files. SIGPIPE and SIGXFSZ start at their default actions, so
// a run that does not guard against them is killed by them.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& cwd, const std::map<std::string, std::string>& env = {},
                const ChildSetup& setup = {});
  ~BackgroundRun();  // kills and reaps a run still going
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  void sendSignal(int signal);
  int pid() const { return pid_; }
  // Until the run is stopped (SIGSTOP, as the fault door raises it) or ends;
  // true when it is stopped.
  bool waitUntilStopped();
  RunResult wait();  // until it ends or the deadline passes

 private:
  int pid_ = -1;
  int outFile_ = -1;
  int errFile_ = -1;
  int timeoutSeconds_;
  int rawStatus_ = 0;
  bool reaped_ = false;
};

// What a run in dir left: its result, with the directory's name in its
// text made "DIR", and units 12, 14 and 93.
// Units 12, 14 and 93 of a run directory, as they stand.
struct Files {
  Bytes compact, full, control;
  bool operator==(const Files&) const = default;
};
Files filesOf(const TempDir& dir);
// Expects the files that one case left in each output mode (`byMode`, in
// the order of the modes) to be the same bytes: the modes differ in how
// they write, never in what. `when` says at which step they were taken.
void expectTheModesAgree(const std::vector<Files>& byMode, const std::string& when);

struct RunOutcome {
  RunResult run;
  Bytes compact;
  Bytes full;
  Bytes control;
  bool journalLeft = false;  // fort.93-journal is there after the run
};
RunOutcome outcomeOf(const TempDir& dir, RunResult run);
// Expects the block-buffered run to leave what the record-by-record one
// did: status, report, diagnostics and files.
void expectSameOutcome(const RunOutcome& recordByRecord, const RunOutcome& inBlocks);

// A run started with `setup`, waited for.
RunResult runTioconvWith(const std::string& cwd, const ChildSetup& setup,
                         const std::map<std::string, std::string>& env = {});

// Standard error of a run stopped by a failure: "tioconv: " and the system's
// text for systemError (only when it is not 0), "tioconv: " and each line of
// the detail (only when it is not empty), then "tioconv: severe (N): message, unit U,
// file PATH", each line ended by a line feed.
std::string failureDiagnostic(int number, const std::string& message, int unit, const std::string& path,
                              int systemError = 0, const std::string& detail = {});
// The whole diagnostic of 29 for a missing unit file, with its line of advice
// (Failures.MissingFileStopsAtTheFirstUnitWithoutOne spells each one out):
// `variableSet` when FORTn named the path.
std::string fileNotFound(int unit, const std::string& path, bool variableSet = false);

// The line a run ended by a handled signal leaves on standard error.
std::string stoppedBySignal(int signalNumber);

// Standard error without the warning that IFVAC other than 1 places the
// window's first line before the grid (Conversion.AirPlacementWarns spells
// it out), for the tests that are about something else.
std::string withoutAirWarning(const std::string& err);

// What a check found wrong, one line each; empty when nothing is.
using Problems = std::vector<std::string>;

// check(0) ... check(count - 1) spread over a few threads, and what each
// found, in the order of its index. Each call must work on files of its own
// (a TempDir), as it runs beside the others; one that throws found the
// exception's text.
std::vector<Problems> checkInParallel(size_t count, const std::function<Problems(size_t)>& check);

}  // namespace testkit
