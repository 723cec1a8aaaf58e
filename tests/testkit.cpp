/*
 * Builds the input files of a tioconv run, starts the program as a child process and turns what it
 * leaves behind into values that tests can compare. ByteWriter appends little-endian fields, from
 * which the record and list builders compose the unit files that writeUnitFiles puts into a
 * TempDir. runProgram follows a child to its end over pipes, while BackgroundRun sends the output
 * to unlinked files, so that a test can signal the child before wait() collects the result. Both
 * take the environment from childEnvironment and report an exit code, or 128 plus the signal
 * number. The framed outputs are read back by records and wholeRecords, and the text functions
 * rebuild the diagnostics a test expects.
 */
#include "testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "records/framewalk.h"
#include "units/unitframes.h"

extern char** environ;

namespace testkit {

// The function-local static is built on the first call, and every caller then shares that one
// object.
tio::SystemDoor& systemDoor() {
  static tio::SystemDoor door;
  return door;
}

namespace {

// Writes the low n bytes of v, lowest first, whatever the host's byte order: 0x0102 with n = 2
// gives 02 01. Signed callers cast to the unsigned type of the same width first, so an int16 of -1
// becomes FF FF.
void putLE(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The inverse of putLE. The bounds-checked at() makes a field that runs past the end throw
// std::out_of_range instead of reading beyond the buffer.
uint64_t getLE(const Bytes& b, size_t offset, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b.at(offset + static_cast<size_t>(i))) << (8 * i);
  return v;
}

// Reads until end of file. An interrupted read is retried; another error ends the loop and returns
// the text gathered so far. On a pipe the end comes only when the last writing descriptor is
// closed.
std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The environment of a child run: the test's own without FORT* variables,
// then `env` (a name given there replaces the inherited one).
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // The prefix test drops FORTBUFFERED as well as FORT11, so settings in the tester's shell
    // cannot change a run. Names given in env are left out here because they are appended below;
    // otherwise the child would get two entries of one name.
    if (std::strncmp(*e, "FORT", 4) != 0 && env.count(name) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  return environment;
}

}  // namespace

ByteWriter& ByteWriter::i16(int16_t v) { putLE(bytes, static_cast<uint16_t>(v), 2); return *this; }
ByteWriter& ByteWriter::u16(uint16_t v) { putLE(bytes, v, 2); return *this; }
ByteWriter& ByteWriter::i32(int32_t v) { putLE(bytes, static_cast<uint32_t>(v), 4); return *this; }
// The bit pattern is copied rather than the value converted, so that NaN payloads and negative
// zero reach the file as they are.
ByteWriter& ByteWriter::f32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  putLE(bytes, u, 4);
  return *this;
}
ByteWriter& ByteWriter::f64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  putLE(bytes, u, 8);
  return *this;
}
ByteWriter& ByteWriter::raw(const Bytes& data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}
ByteWriter& ByteWriter::text(const std::string& s) {
  bytes.insert(bytes.end(), s.begin(), s.end());
  return *this;
}

int32_t i32At(const Bytes& b, size_t offset) { return static_cast<int32_t>(getLE(b, offset, 4)); }
float f32At(const Bytes& b, size_t offset) {
  const uint32_t u = static_cast<uint32_t>(getLE(b, offset, 4));
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
double f64At(const Bytes& b, size_t offset) {
  const uint64_t u = getLE(b, offset, 8);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

// Puts the byte count before and after the data, so 32 bytes of data make a 40-byte record and
// empty data still makes 8 bytes.
Bytes framed(const Bytes& data) {
  ByteWriter w;
  w.i32(static_cast<int32_t>(data.size())).raw(data).i32(static_cast<int32_t>(data.size()));
  return w.bytes;
}

// Returns the data of each record without its counts and throws at the first damage, so a test
// cannot mistake a cut file for a shorter whole one. An empty file yields no first length, hence
// unit 0 and the rule that accepts any length.
std::vector<Bytes> records(const Bytes& file) {
  // The unit from the first record's length, as tiodump takes it for a file
  // of no known name; then every record by that unit's rule.
  const int32_t first = file.size() >= tio::FRAME_COUNT_LENGTH ? i32At(file, 0) : 0;
  const int unit = first > 0 ? tio::unitOfRecordLength(static_cast<uint64_t>(first)) : 0;
  const tio::FrameRule rule = unit != 0 ? tio::frameRuleOf(unit) : tio::ANY_FRAME_LENGTH;
  std::vector<Bytes> out;
  const tio::FrameWalk walk = tio::walkFrames(file.data(), file.size(), rule, [&](uint64_t offset, uint32_t length) {
    const auto data = file.begin() + static_cast<long>(offset + tio::FRAME_COUNT_LENGTH);
    out.emplace_back(data, data + length);
    return true;
  });
  if (walk.damaged) {
    throw std::runtime_error("damaged at offset " + std::to_string(walk.wholeEnd) + ": " +
                             tio::frameDamageText(walk.damage, walk.wholeEnd, rule));
  }
  return out;
}

// Unlike records, this hands damage back as text beside the count of whole records before it, so a
// test can describe a cut output instead of ending in an exception. The unit is given by the
// caller, not derived from the first length.
WholeRecords wholeRecords(const Bytes& file, int unit) {
  const tio::FrameRule rule = tio::frameRuleOf(unit);
  const tio::FrameWalk walk = tio::walkFrames(file.data(), file.size(), rule);
  WholeRecords whole;
  whole.count = static_cast<size_t>(walk.records);
  if (walk.damaged) {
    whole.damage = "offset " + std::to_string(walk.wholeEnd) + ": " + tio::frameDamageText(walk.damage, walk.wholeEnd, rule);
  }
  return whole;
}

// The field order and widths are the record layout: 24 bytes up to TURBV, 2772 of filler, 4 for
// IFPRED, 40 for the five doubles and 8 for the last two fields, 2848 in all or 2856 once framed.
Bytes controlRecord(const ControlFields& f) {
  ByteWriter w;
  w.i32(f.NLINES).i32(f.LENGTH).i32(f.IFVAC).i32(f.IFNLTE).i32(f.N19).f32(f.TURBV);
  // The filler runs from -3.0 to 170.0 in steps of 0.25. These are exact in a float and all
  // different, so a byte-for-byte comparison notices an element that was moved or lost.
  for (int i = 0; i < 693; ++i) w.f32(static_cast<float>(i) * 0.25f - 3.0f);
  w.i32(f.IFPRED).f64(f.WLBEG).f64(f.WLEND).f64(f.RESOLU).f64(f.RATIO);
  // A RATIOLG of 0.0 stands for "not set" and is replaced by the logarithm for a resolution of
  // 500000, so a test cannot write a literal zero here.
  w.f64(f.RATIOLG != 0.0 ? f.RATIOLG : std::log(1.0 + 1.0 / 500000.0));
  w.f32(f.CUTOFF).i32(f.LINOUT);
  return w.bytes;
}

// One line-list record: a 4-byte code and six 2-byte fields, 16 bytes with no counts around them.
// The line list is therefore not a framed file, and records cannot read it.
Bytes packedLine(const PackedFields& f) {
  ByteWriter w;
  w.i32(f.IWL).i16(f.ISOCODE).u16(f.LOGCODE1).i16(f.LOGCODE2).i16(f.LOGCODE3).i16(f.LEVCODE1).i16(f.LEVCODE2);
  return w.bytes;
}

// Codes rise evenly from firstCode: (3, 100, 10) gives 100, 110 and 120. The other fields keep
// their defaults, and a count of 0 gives an empty list. The last code must still fit in int32.
Bytes packedList(int count, int32_t firstCode, int32_t step) {
  Bytes list;
  for (int i = 0; i < count; ++i) {
    PackedFields f;
    f.IWL = firstCode + step * i;
    const Bytes one = packedLine(f);
    list.insert(list.end(), one.begin(), one.end());
  }
  return list;
}

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer,
  // and pattern holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tioconv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Owner permissions are added back first, since a directory that a test made read-only would
// refuse the removal of its entries. The error_code overloads keep a failed cleanup from throwing
// out of a destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays in its failed state, so this one check covers the open as
  // well as the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file throws instead of reading as empty, which keeps the two apart in tests that
// expect an empty output.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// Writes only the leading and trailing counts. The gap between them reads back as zeros and need
// not take disk space, which keeps a fixture of this size cheap enough to make for every run.
void writeZeroLevelTables(const std::string& path) {
  ByteWriter count;
  count.i32(static_cast<int32_t>(LEVEL_TABLES_LENGTH));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool ok = pwrite(fd, count.bytes.data(), 4, 0) == 4 &&
                  pwrite(fd, count.bytes.data(), 4, static_cast<off_t>(4 + LEVEL_TABLES_LENGTH)) == 4;
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// Starts from zero tables and patches in the given entries. With 269300 levels, ETIO begins at
// byte 4, XJTIO at 10772004 and STATETIO at 11849204. The value j is stored per level and not per
// slot, so of two entries for one level the later j wins.
void writeLevelTables(const std::string& path, const std::vector<LevelValues>& levels) {
  constexpr off_t LEVELS = 269300;
  constexpr off_t ETIO_AT = 4;  // after the leading count
  constexpr off_t XJTIO_AT = ETIO_AT + 8 * LEVELS * 5;
  constexpr off_t STATETIO_AT = XJTIO_AT + 4 * LEVELS;
  writeZeroLevelTables(path);
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  bool ok = true;
  for (const LevelValues& v : levels) {
    // Levels and slots count from 1. The check comes before any offset is computed, so no write
    // can land in a neighbouring table, and it also bounds the label for the padding below.
    if (v.level < 1 || v.level > LEVELS || v.slot < 1 || v.slot > 5 || v.label.size() > 8) {
      close(fd);
      throw std::runtime_error("level fixture entry out of range");
    }
    // The level varies fastest, so each slot is a run of 269300 elements: slot 2, level 1 is
    // element 269300, and its energy lies at byte 2154404.
    const off_t element = (v.slot - 1) * LEVELS + (v.level - 1);
    const Bytes energy = ByteWriter().f64(v.energy).bytes;
    const Bytes j = ByteWriter().f32(v.j).bytes;
    // Labels have a fixed width of 8, filled with spaces; a label longer than that would make the
    // subtraction wrap, which the range check above prevents.
    const std::string label = v.label + std::string(8 - v.label.size(), ' ');
    ok = ok && pwrite(fd, energy.data(), 8, ETIO_AT + 8 * element) == 8;
    ok = ok && pwrite(fd, j.data(), 4, XJTIO_AT + 4 * (v.level - 1)) == 4;
    ok = ok && pwrite(fd, label.data(), 8, STATETIO_AT + 8 * element) == 8;
  }
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// Each record has 32 bytes of data, 40 framed, and opens with its own negative number: -1, -2 and
// so on. A lost, repeated or reordered earlier record therefore shows up in a comparison.
Bytes earlierCompactRecords(int count) {
  Bytes file;
  for (int i = 0; i < count; ++i) {
    ByteWriter record;
    record.i32(-(i + 1)).raw(Bytes(28, 0xE5));
    const Bytes one = framed(record.bytes);
    file.insert(file.end(), one.begin(), one.end());
  }
  return file;
}

ControlFields wideWindow(int32_t linout) {
  ControlFields control;
  control.WLBEG = 400.0;
  control.WLEND = 800.0;
  control.LINOUT = linout;
  return control;
}

Bytes wideWindowList(int count) {
  constexpr double WLCODESTEP = 4.999998750699306e-7;  // ln(1 + 1/2000000)
  // The quotient is about 11982932.09. Truncating it and adding 1 gives 11982933, the first whole
  // code above 400 nm, so the list starts just inside the window of wideWindow.
  return packedList(count, static_cast<int32_t>(std::log(400.0) / WLCODESTEP) + 1, 1);
}

// Unit 12 gets as many records as NLINES counts, so that control record and output agree before
// the run. A negative NLINES gives an empty unit 12 but is still written to the control record as
// it stands.
void writeUnitFiles(const TempDir& dir, const Bytes& lineList, const ControlFields& control) {
  writeFile(dir.file("fort.11"), lineList);
  writeFile(dir.file("fort.12"), earlierCompactRecords(control.NLINES > 0 ? control.NLINES : 0));
  writeFile(dir.file("fort.14"), {});
  writeZeroLevelTables(dir.file("fort.48"));
  writeFile(dir.file("fort.93"), framed(controlRecord(control)));
}

void writeEarlierRun(const TempDir& dir, int lines, int32_t earlierRecords) {
  ControlFields control = wideWindow();
  control.NLINES = earlierRecords;
  writeUnitFiles(dir, wideWindowList(lines), control);
  // This must follow writeUnitFiles, which empties unit 14. It leaves one 224-byte record there
  // whatever the value of earlierRecords.
  writeFile(dir.file("fort.14"), framed(Bytes(224, 0x14)));
}

// Runs a program to its end, with no time limit. argv[0] must be a path, because execve does not
// search PATH, and a relative one is resolved after the change to cwd. A failed chdir or exec
// shows up as status 127.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
  const std::vector<std::string> environment = childEnvironment(env);

  int outPipe[2], errPipe[2];
  // Close-on-exec, so that a run started by another thread at the same time
  // does not hold them open and keep the reads below from ending.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 does not pass on the close-on-exec flag, so descriptors 1 and 2 survive execve while
    // the pipe's original descriptors do not.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent has to give up its own writing ends; while it held them, the reads below would
  // never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  // stderr is small; read stdout first, then stderr.
  result.out = readAll(outPipe[0]);
  result.err = readAll(errPipe[0]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal's death is reported the way a shell does it: SIGKILL, number 9, becomes 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult runTioconv(const std::string& cwd, const std::map<std::string, std::string>& env) {
  return runProgram({TIOCONV_BINARY}, cwd, env);
}

// A final newline ends the last line and does not start another: "a\nb" and "a\nb\n" both give two
// lines. Empty lines in between are kept, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The last line of a diagnostic is the "severe" one, so the detail ends on the line before it.
// When mendText offered two commands on two lines, this finds the second, its mend argument. The
// result is empty if there is no such line or marker.
std::string mendCommandOf(const std::string& err) {
  const std::vector<std::string> all = lines(err);
  const std::string marker = "mend with: ";
  if (all.size() < 2) return {};
  const std::string& detail = all[all.size() - 2];
  const size_t at = detail.find(marker);
  return at == std::string::npos ? std::string() : detail.substr(at + marker.size());
}

std::string mendText(const std::string& mend, const std::string& keep) {
  if (keep.empty()) return "; mend with: " + mend;
  // The newline matters: failureDiagnostic splits its detail there and gives both halves the
  // program's prefix.
  return "; if the control record is new beside earlier runs' records, keep them and mend with: " + keep +
         "\nif instead the records after NLINES were never counted (a run stopped before its count), mend with: " +
         mend;
}

// The tools' own folder comes first in PATH, so a command that names a tool without its path runs
// the one built for these tests. The shell is needed because a printed command is a line of text,
// not an argument list.
RunResult runAsPrinted(const std::string& command, const std::string& cwd) {
  const std::string tools = std::string(TIODUMP_BINARY).substr(0, std::string(TIODUMP_BINARY).rfind('/'));
  return runProgram({"/bin/sh", "-c", command}, cwd, {{"PATH", tools + ":/usr/bin:/bin"}});
}

// Joins calls that a trace split because another thread's came between. In one thread, "write(3,
// <unfinished ...>" followed by "<... write resumed>"x", 1) = 1" gives "write(3, "x", 1) = 1". A
// joined call takes its place where it was resumed, so the result is ordered by completion, not by
// start.
std::vector<TracedCall> wholeCallsOf(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::map<std::string, std::string> unfinished;
  for (const std::string& line : lines(trace)) {
    // A thread's number, padded with spaces when short, then the call.
    const size_t space = line.find(' ');
    const size_t callStart = line.find_first_not_of(' ', space);
    if (callStart == std::string::npos) continue;
    const std::string thread = line.substr(0, space);
    std::string call = line.substr(callStart);
    if (call.ends_with("<unfinished ...>")) {
      unfinished[thread] = call.substr(0, call.size() - std::string("<unfinished ...>").size());
      continue;
    }
    if (call.starts_with("<... ")) {
      const size_t resumed = call.find("resumed>");
      if (resumed == std::string::npos) continue;
      // Unfinished halves are kept per thread, since several threads can be inside a call at once.
      // If no first half was seen, the lookup gives an empty string and only the rest of the call
      // is kept.
      call = unfinished[thread] + call.substr(resumed + std::string("resumed>").size());
    }
    calls.push_back({thread, call});
  }
  return calls;
}

// Builds the text in the order system error, detail, "severe" line. A systemError of 0 leaves out
// the first and an empty detail the second, while a detail of several lines gets the prefix on
// every one.
std::string failureDiagnostic(int number, const std::string& message, int unit, const std::string& path,
                              int systemError, const std::string& detail) {
  std::string text;
  if (systemError != 0) text += "tioconv: " + std::string(std::strerror(systemError)) + "\n";
  for (const std::string& line : lines(detail)) text += "tioconv: " + line + "\n";
  text += "tioconv: severe (" + std::to_string(number) + "): " + message + ", unit " + std::to_string(unit) +
          ", file " + path + "\n";
  return text;
}

std::string stoppedBySignal(int signalNumber) {
  const char* abbreviation = sigabbrev_np(signalNumber);
  // Real-time signals have no abbreviation and are named by their distance from SIGRTMIN, which is
  // known only at run time. SIGTERM gives "SIGTERM (signal 15)".
  const std::string name = abbreviation != nullptr && signalNumber < SIGRTMIN
                               ? "SIG" + std::string(abbreviation)
                               : "SIGRTMIN+" + std::to_string(signalNumber - SIGRTMIN);
  return "tioconv: stopped by " + name + " (signal " + std::to_string(signalNumber) +
         "); run tioconv again: the next run undoes what this one appended\n";
}

// Drops the lines that start with the IFVAC warning and keeps all others byte for byte, including
// whether the last one ends in a newline.
std::string withoutAirWarning(const std::string& err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (line.rfind("tioconv: warning: IFVAC ", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

// For units 12 and 14 the advice is the same whether or not the variable is set. Any other unit
// must be 11, 48 or 93, because at() throws for a number without a description.
std::string fileNotFound(int unit, const std::string& path, bool variableSet) {
  const std::string n = std::to_string(unit);
  const std::map<int, std::string> contents = {{11, "the packed line list"},
                                               {48, "the level tables"},
                                               {93, "the control record"}};
  std::string advice;
  if (unit == 12 || unit == 14) {
    advice = "no file is ever created, not even an output: make it empty first, as with \": > " + path +
             "\" (units 12 and 14 must both exist, 14 even when LINOUT is -1)";
  } else if (variableSet) {
    advice = "no file is ever created: FORT" + n + " names no existing file; set it to the path of " + contents.at(unit);
  } else {
    advice = "no file is ever created: run tioconv in the folder that holds fort." + n + " (" + contents.at(unit) +
             "), or set FORT" + n + " to its path";
  }
  return failureDiagnostic(29, "file not found", unit, path, ENOENT, advice);
}

namespace {


// An unnamed file for a child's output, closed on exec so that only the
// child it is given to (as its descriptor 1 or 2) holds it.
int anonymousFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tioconv-output-XXXXXX").string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Once unlinked, the file exists only through its descriptors and vanishes when the last is
  // closed, so nothing is left to clean up even if the test crashes.
  unlink(pattern.c_str());
  return fd;
}

std::string contentsOf(int fd) {
  // The child's descriptor was duplicated from this one and shares its offset, which stands at the
  // end of the output. Rewinding is needed to read it, and must wait until the child has ended, or
  // its next write would go to the start.
  lseek(fd, 0, SEEK_SET);
  return readAll(fd);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const std::string& cwd, const ChildSetup& setup, int out, int err,
                            const std::vector<char*>& argv, const std::vector<char*>& envp) {
  dup2(out, 1);
  dup2(err, 2);
  // These copies come from dup, which leaves them without close-on-exec, so they have to be closed
  // by hand or the program would inherit them.
  close(out);
  close(err);
  struct sigaction defaultAction {};
  // Ignored signals and the signal mask both survive execve. Without this reset the child's
  // reaction to a broken pipe or a file-size limit would depend on what the test process had set.
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);
  sigaction(SIGXFSZ, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), static_cast<rlim_t>(setup.fileSizeLimit)};
    // Status 126 tells a refused limit from the 127 of a failed chdir or exec. A negative limit
    // means none, while 0 is a real limit.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (chdir(cwd.c_str()) != 0) _exit(127);
  if (setup.closeStdin) close(0);
  if (setup.closeStdout) close(1);
  if (setup.closeStderr) close(2);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The raw status of the child `pid` once it has ended, killed with SIGKILL
// at `deadline`. The end is seen the moment it comes: a watchdog thread
// sleeps until the deadline or until told the child ended. The child is
// waited for first without being reaped (WNOWAIT), so that its pid stays
// its own, as a zombie, for as long as the watchdog may still kill it.
int statusWhenEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  std::mutex guard;
  std::condition_variable endedOrDue;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(guard);
    // The wait returns false only if the deadline passed with ended still false. The predicate
    // also covers a child that ended before this thread began to wait.
    if (!endedOrDue.wait_until(lock, deadline, [&] { return ended; })) kill(pid, SIGKILL);
  });
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    // Setting the flag under the lock keeps the watchdog from missing the wake-up between testing
    // the predicate and going to sleep.
    const std::lock_guard<std::mutex> lock(guard);
    ended = true;
  }
  endedOrDue.notify_one();
  // The watchdog must be gone before waitpid frees the pid, since a late kill could then hit an
  // unrelated process.
  watchdog.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

BackgroundRun::BackgroundRun(const std::string& cwd, const std::map<std::string, std::string>& env,
                             const ChildSetup& setup)
    : timeoutSeconds_(setup.timeoutSeconds) {
  const std::vector<std::string> environment = childEnvironment(env);
  std::vector<char*> envp;
  // The pointers refer to the strings in environment and setup, which stay alive and unchanged
  // until the fork. Building both arrays beforehand leaves the child nothing to allocate.
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(setup.program == nullptr ? TIOCONV_BINARY : setup.program)};
  for (const std::string& argument : setup.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Files rather than pipes take the output, so a child that writes much never blocks while the
  // test is busy elsewhere. If setup sends standard output to a path or a dead pipe, outFile_
  // stays empty and so does the result's out.
  outFile_ = anonymousFile();
  errFile_ = anonymousFile();
  int childOut = outFile_;
  int chosenOut = -1;
  if (setup.stdoutPath != nullptr) {
    chosenOut = open(setup.stdoutPath, O_WRONLY | O_CLOEXEC);
    if (chosenOut < 0) throw std::runtime_error(std::string("cannot open ") + setup.stdoutPath);
    childOut = chosenOut;
  }
  int readerGone[2] = {-1, -1};
  if (setup.stdoutReaderGone) {
    // The reading end is closed before the child exists, so no process ever
    // holds it: every write to the pipe is refused.
    if (pipe2(readerGone, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    close(readerGone[0]);
    childOut = readerGone[1];
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) execChild(cwd, setup, dup(childOut), dup(errFile_), argv, envp);
  if (readerGone[1] >= 0) close(readerGone[1]);
  if (chosenOut >= 0) close(chosenOut);
}

// Ends and reaps a child that the test never waited for, so a failed assertion leaves neither a
// running program nor a zombie. SIGKILL also works on a stopped child.
BackgroundRun::~BackgroundRun() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &rawStatus_, 0);
  }
  close(outFile_);
  close(errFile_);
}

void BackgroundRun::sendSignal(int signal) {
  // After reaping, the pid may belong to another process, so the signal is dropped.
  if (!reaped_) kill(pid_, signal);
}

// Blocks, without a time limit, until the child stops or ends. If it ended, the call has reaped
// it, so the status is saved here for wait() to report.
bool BackgroundRun::waitUntilStopped() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  rawStatus_ = status;
  reaped_ = true;
  return false;
}

// The timeout counts from this call, not from the start of the run, and a child killed by it
// reports 137. Further calls return the same result, since the status is stored and the files are
// read from their start again.
RunResult BackgroundRun::wait() {
  if (!reaped_) {
    rawStatus_ = statusWhenEnded(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_));
    reaped_ = true;
  }
  RunResult result;
  result.status = WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : 128 + WTERMSIG(rawStatus_);
  result.out = contentsOf(outFile_);
  result.err = contentsOf(errFile_);
  return result;
}

RunResult runTioconvWith(const std::string& cwd, const ChildSetup& setup,
                         const std::map<std::string, std::string>& env) {
  BackgroundRun run(cwd, env, setup);
  return run.wait();
}

Files filesOf(const TempDir& dir) {
  return {readFile(dir.file("fort.12")), readFile(dir.file("fort.14")), readFile(dir.file("fort.93"))};
}

const char* modeName(const Environment& mode) { return mode.empty() ? "record by record" : "block-buffered"; }

// Works on its own copy of env; where both name a variable, the value from more wins.
Environment with(Environment env, const Environment& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

void expectTheModesAgree(const std::vector<Files>& byMode, const std::string& when) {
  for (size_t i = 1; i < byMode.size(); ++i) {
    const Files& first = byMode[0];
    const Files& other = byMode[i];
    // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(other.compact == first.compact) << "unit 12 differs between the modes " << when;
    EXPECT_TRUE(other.full == first.full) << "unit 14 differs between the modes " << when;
    EXPECT_TRUE(other.control == first.control) << "unit 93 differs between the modes " << when;
  }
}

// Replaces the run's own directory by "DIR" in both texts, so that
// "/tmp/tioconv-test-ab12cd/fort.12" becomes "DIR/fort.12" and runs in different directories can
// be compared.
RunOutcome outcomeOf(const TempDir& dir, RunResult run) {
  for (std::string* text : {&run.out, &run.err}) {
    for (size_t at; (at = text->find(dir.path())) != std::string::npos;) text->replace(at, dir.path().size(), "DIR");
  }
  return {run, readFile(dir.file("fort.12")), readFile(dir.file("fort.14")), readFile(dir.file("fort.93")),
          fileExists(dir.file("fort.93-journal"))};
}

void expectSameOutcome(const RunOutcome& recordByRecord, const RunOutcome& inBlocks) {
  EXPECT_EQ(inBlocks.run.status, recordByRecord.run.status);
  EXPECT_EQ(inBlocks.run.out, recordByRecord.run.out);
  EXPECT_EQ(inBlocks.run.err, recordByRecord.run.err);
  EXPECT_TRUE(inBlocks.compact == recordByRecord.compact) << "unit 12 differs";
  EXPECT_TRUE(inBlocks.full == recordByRecord.full) << "unit 14 differs";
  EXPECT_TRUE(inBlocks.control == recordByRecord.control) << "unit 93 differs";
  EXPECT_EQ(inBlocks.journalLeft, recordByRecord.journalLeft) << "the rerun journal is left in one mode only";
}

std::vector<Problems> checkInParallel(size_t count, const std::function<Problems(size_t)>& check) {
  // A few threads: enough to keep the runs' waits apart, few enough for a
  // machine that runs several test programs at once.
  constexpr unsigned MOST_THREADS = 4;
  // hardware_concurrency may return 0 when the number is unknown, which the outer max turns into
  // 1. Eight processors give 4 threads, two give 2.
  const unsigned threads = std::max(1u, std::min(MOST_THREADS, std::thread::hardware_concurrency()));
  std::vector<Problems> found(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands every index to exactly one thread, and found already has its full size, so
    // each thread writes to its own elements without a lock. Results keep the order of the
    // indexes, but check itself must bear being called from several threads at once.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        found[i] = check(i);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole test program, so it is
        // turned into a problem of the case that threw it.
        found[i] = {std::string("threw: ") + e.what()};
      }
    }
  };
  std::vector<std::thread> workers;
  // Counting starts at 1 because the calling thread does a share of the work itself; with one
  // thread, no other is started.
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  return found;
}

}  // namespace testkit
