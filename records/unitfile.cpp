#include "records/unitfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "records/littleendian.h"

namespace tio {

namespace {

enum class Access { ReadOnly, ReadWrite };
enum class Organisation { Direct, Sequential };
enum class Placement { None, End, Start };

struct UnitAttributes {
  int unit;
  Access access;
  Organisation organisation;
  Placement placement;
  bool sharedLock;  // shared lock on LOCK_OFFSET, and a positionable file
  bool writerLock;  // the whole file locked for this run's writing (regular files)
  const char* contents;  // what the file holds, for the advice on a missing one
};

// The unit table, in the order a run connects the units.
constexpr UnitAttributes UNIT_TABLE[] = {
    {UNIT_LINE_LIST, Access::ReadOnly, Organisation::Direct, Placement::None, true, false, "the packed line list"},
    {UNIT_COMPACT_LINES, Access::ReadWrite, Organisation::Sequential, Placement::End, false, true,
     "compact line records"},
    {UNIT_FULL_LINES, Access::ReadWrite, Organisation::Sequential, Placement::End, false, true, "full line records"},
    {UNIT_CONTROL, Access::ReadWrite, Organisation::Sequential, Placement::Start, false, true, "the control record"},
    {UNIT_LEVEL_TABLES, Access::ReadOnly, Organisation::Sequential, Placement::Start, false, false,
     "the level tables"},
};
constexpr int UNIT_COUNT = sizeof UNIT_TABLE / sizeof UNIT_TABLE[0];
constexpr off_t LOCK_OFFSET = 1;

struct UnitState {
  int fd = -1;
  bool readOnly = false;
  bool cutArmed = false;
  // The file offset when known (after positioning and writes), else -1;
  // writes keep it so that no record needs a positioning call of its own.
  off_t position = -1;
};

UnitState UNITS[UNIT_COUNT];

// Row of the unit table, -1 for a unit not in it. A switch, not a search:
// every record written looks its unit up.
constexpr int slotIndex(int unit) {
  switch (unit) {
    case UNIT_LINE_LIST: return 0;
    case UNIT_COMPACT_LINES: return 1;
    case UNIT_FULL_LINES: return 2;
    case UNIT_CONTROL: return 3;
    case UNIT_LEVEL_TABLES: return 4;
    default: return -1;
  }
}

constexpr bool slotIndexMatchesTable() {
  for (int i = 0; i < UNIT_COUNT; ++i) {
    if (slotIndex(UNIT_TABLE[i].unit) != i) return false;
  }
  return true;
}
static_assert(slotIndexMatchesTable());

[[noreturn, gnu::cold, gnu::noinline]] void unknownUnit(int unit) {
  throw std::logic_error("unit " + std::to_string(unit) + " is not in the unit table");
}

int slotOf(int unit) {
  const int slot = slotIndex(unit);
  if (slot < 0) [[unlikely]] unknownUnit(unit);
  return slot;
}

std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The working directory in full, however long (a path over the limit is then
// refused with 43 like any other); empty when the system cannot name it, as
// after the directory was removed.
std::string workingDirectory() {
  char* name = getcwd(nullptr, 0);
  if (name == nullptr) return std::string();
  std::string directory = name;
  std::free(name);
  return directory;
}

// open(2) with the flags every unit uses. O_NONBLOCK keeps a FIFO from
// hanging the open; it is cleared again right after.
int openFile(const std::string& path, int accessFlags) {
  int fd;
  do {
    fd = open(path.c_str(), accessFlags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// The line of detail for a missing file: tioconv never makes one. An output
// (units 12 and 14, appended to) is made empty by hand; an input is looked
// for where its variable or the working directory says.
std::string missingFileAdvice(const UnitAttributes& attributes, const std::string& path) {
  const std::string unit = std::to_string(attributes.unit);
  if (attributes.placement == Placement::End) {
    return "no file is ever created, not even an output: make it empty first, as with \": > " + path +
           "\" (units 12 and 14 must both exist, 14 even when LINOUT is -1)";
  }
  if (std::getenv(("FORT" + unit).c_str()) != nullptr) {
    return "no file is ever created: FORT" + unit + " names no existing file; set it to the path of " +
           attributes.contents;
  }
  return "no file is ever created: run tioconv in the folder that holds fort." + unit + " (" + attributes.contents +
         "), or set FORT" + unit + " to its path";
}

[[noreturn]] void raiseOpenFailure(const UnitAttributes& attributes, const std::string& path, int error) {
  const int unit = attributes.unit;
  switch (error) {
    case ENOENT:
      raiseFailure(FAIL_FILE_NOT_FOUND, unit, error, missingFileAdvice(attributes, path));
    case EACCES:
    case EPERM:
      raiseFailure(FAIL_PERMISSION_DENIED, unit, error);
    case ENAMETOOLONG:
    case ENOTDIR:
      raiseFailure(FAIL_FILE_NAME, unit, error);
    default:
      raiseFailure(FAIL_OPEN, unit, error);
  }
}

bool refusedForWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool isFifo(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Whether the file ends at or before `offset`.
bool endsBy(int fd, off_t offset) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_size <= offset;
}

// What already uses the regular file of fd: a connected unit (by any name
// or link) or a standard stream. Two units on one file destroy records: units 12 and 14 write
// over each other from their own offsets, the control record's rewrite cuts
// away whatever follows it (line records, or the line list itself), and a
// line buffer on the line list appends to the list being read. Devices such
// as /dev/null may serve several units.
//
// Standard output and standard error count too: a report or diagnostic
// written into a unit's file (tioconv >> fort.12) would land among its
// records. Returns what the file already serves, or an empty text.
std::string sameFileAs(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto same = [&](int otherFd) {
    struct stat other;
    return otherFd >= 0 && fstat(otherFd, &other) == 0 && other.st_dev == info.st_dev &&
           other.st_ino == info.st_ino;
  };
  for (int i = 0; i < UNIT_COUNT; ++i) {
    if (same(UNITS[i].fd)) return "same file as unit " + std::to_string(UNIT_TABLE[i].unit);
  }
  if (same(STDOUT_FILENO)) return "same file as standard output";
  if (same(STDERR_FILENO)) {
    // The diagnostic itself would land in the file: standard error is
    // silenced, and the exit status alone tells.
    const int placeholder = open("/dev/null", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (placeholder >= 0) {
      dup2(placeholder, STDERR_FILENO);
      close(placeholder);
    }
    return "same file as standard error";
  }
  return {};
}

bool canBePositionedFd(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || isatty(fd)) return false;
  return lseek(fd, 0, SEEK_CUR) >= 0;
}

void takeSharedLock(int unit, int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LOCK_OFFSET;
  lock.l_len = 1;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    const int error = errno;
    close(fd);
    if (error == EACCES || error == EAGAIN) raiseFailure(FAIL_LOCKED, unit, error);
    raiseFailure(FAIL_OPEN, unit, error);
  }
}

bool isRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// One writer at a time: units 12, 14 and 93 are locked as a whole for the
// run, so that a second run on any of them stops before it appends or
// rewrites anything. The lock belongs to the open file (not to the process),
// so no other descriptor's close can drop it. A unit connected for reading
// only takes a read lock: it still keeps a writer out. Devices and pipes are
// not locked: /dev/null may serve many runs at once.
void takeWriterLock(int unit, int fd, bool readOnly) {
  if (!isRegularFile(fd)) return;
  struct flock lock {};
  lock.l_type = readOnly ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however long it grows
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    close(fd);
    if (error == EACCES || error == EAGAIN) {
      raiseFailure(FAIL_LOCKED, unit, error, "another run is using this file; one run at a time may write it");
    }
    raiseFailure(FAIL_OPEN, unit, error);
  }
}

UnitState& connectedState(int unit) {
  const int slot = slotOf(unit);
  if (UNITS[slot].fd < 0) connectUnit(unit);
  return UNITS[slot];
}

// Reads exactly `length` bytes; returns how many arrived before end of file.
size_t readFully(int unit, int fd, void* dest, size_t length) {
  auto* bytes = static_cast<unsigned char*>(dest);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, bytes + done, length - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      raiseFailure(FAIL_READ, unit, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Passes over `length` bytes of a record; false when the file ends first.
bool skipBytes(int unit, int fd, int64_t length) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) raiseFailure(FAIL_READ, unit, errno);
    if (here + length > info.st_size) return false;
    if (lseek(fd, static_cast<off_t>(here + length), SEEK_SET) < 0) raiseFailure(FAIL_READ, unit, errno);
    return true;
  }
  unsigned char sink[4096];
  while (length > 0) {
    const size_t piece = length < static_cast<int64_t>(sizeof sink) ? static_cast<size_t>(length) : sizeof sink;
    if (readFully(unit, fd, sink, piece) != piece) return false;
    length -= static_cast<int64_t>(piece);
  }
  return true;
}

// Writes the whole record at the unit's offset; a refusal stops the run with
// 38, the part of the record already written cut off again.
void writeFully(int unit, UnitState& state, const unsigned char* bytes, size_t length) {
  const off_t start = state.position >= 0 ? state.position : lseek(state.fd, 0, SEEK_CUR);
  state.position = -1;
  const WriteOutcome outcome = writeWhole(state.fd, start, bytes, length);
  if (outcome.error != 0) raiseFailure(FAIL_WRITE, unit, outcome.error);
  if (start >= 0) state.position = start + static_cast<off_t>(length);
}

}  // namespace

WriteOutcome writeWhole(int fd, off_t start, const unsigned char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, bytes + done, length - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Only bytes that were appended are cut off again: the control
      // record's rewrite goes over bytes that must not be cut with it.
      const off_t reached = start + static_cast<off_t>(done);
      if (done > 0 && start >= 0 && endsBy(fd, reached) && cutBackTo(fd, start)) done = 0;
      return {done, error};
    }
    done += static_cast<size_t>(put);
  }
  return {done, 0};
}

bool cutBackTo(int fd, off_t end) {
  if (ftruncate(fd, end) != 0) return false;
  lseek(fd, end, SEEK_SET);
  return true;
}

std::string unitFilePath(int unit) {
  const std::string variable = "FORT" + std::to_string(unit);
  const char* value = std::getenv(variable.c_str());
  std::string name = value != nullptr ? trimBlanks(value) : "fort." + std::to_string(unit);
  if (name.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    name = std::string(home != nullptr ? home : "") + name.substr(1);
  }
  if (name.empty() || name[0] != '/') {
    // A working directory that cannot be named leaves the name relative to
    // it ("./"), never turned into a file at the root of the file system.
    const std::string directory = workingDirectory();
    name = (directory.empty() ? std::string(".") : directory) + "/" + name;
  }
  return name;
}

void connectUnit(int unit) {
  const int slot = slotOf(unit);
  const UnitAttributes& attributes = UNIT_TABLE[slot];
  UnitState& state = UNITS[slot];
  if (state.fd >= 0) throw std::logic_error("unit " + std::to_string(unit) + " connected twice");

  const std::string path = unitFilePath(unit);
  if (path.size() > MAX_PATH_LENGTH) raiseFailure(FAIL_FILE_NAME, unit);

  bool readOnly = attributes.access == Access::ReadOnly;
  int fd = openFile(path, readOnly ? O_RDONLY : O_RDWR);
  if (fd < 0 && !readOnly && refusedForWriting(errno)) {
    readOnly = true;
    fd = openFile(path, O_RDONLY);
  }
  // A FIFO opened for reading and writing makes the run its own partner: the
  // control record's read would wait forever for itself, and line records
  // would sit unread in the pipe and vanish at the close. Such a FIFO is
  // opened for the one direction the unit is used in first: units appended
  // to for writing (with no reader the open fails at once), the control
  // record for reading (with no writer the read finds end of file; it can
  // never be rewound anyway, so it is never written).
  if (fd >= 0 && !readOnly && isFifo(fd)) {
    close(fd);
    fd = openFile(path, attributes.placement == Placement::End ? O_WRONLY : O_RDONLY);
  }
  if (fd < 0) raiseOpenFailure(attributes, path, errno);
  if (const std::string other = sameFileAs(fd); !other.empty()) {
    close(fd);
    raiseFailure(FAIL_OPEN, unit, 0, other);
  }

  if (attributes.sharedLock) {
    if (!canBePositionedFd(fd)) {
      close(fd);
      raiseFailure(FAIL_ORGANIZATION, unit);
    }
    takeSharedLock(unit, fd);
  }
  if (attributes.writerLock) takeWriterLock(unit, fd, readOnly);
  // A file that cannot be positioned (a pipe, a terminal) is used as it comes.
  off_t position = -1;
  if (attributes.placement == Placement::End) position = lseek(fd, 0, SEEK_END);
  if (attributes.placement == Placement::Start) position = lseek(fd, 0, SEEK_SET);

  state.fd = fd;
  state.readOnly = readOnly;
  state.cutArmed = false;
  state.position = position;
}

namespace {

std::string recordAt(off_t offset) {
  return offset >= 0 ? "record at offset " + std::to_string(offset) : std::string("record");
}

// Bytes from the record's start to the end of the file; unknown (the most
// there can be) for a file that is not regular or cannot be positioned.
uint64_t bytesFrom(int fd, off_t recordOffset) {
  struct stat info;
  if (recordOffset < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return UINT64_MAX;
  return info.st_size > recordOffset ? static_cast<uint64_t>(info.st_size - recordOffset) : 0;
}

// The detail of a record too short for its unit (67): where it is, its
// length, and what a record of that length is when the system writes one.
std::string tooShortText(int32_t count, FrameKind kind, off_t recordOffset, FrameRule rule) {
  const FrameScan scan{kind, count, 0, 0, 0};
  const std::string text = frameDamageText(scan, 0, rule);
  return recordOffset >= 0 ? "at offset " + std::to_string(recordOffset) + ": " + text : text;
}

// Reads the trailing count of a record of `count` data bytes and compares it
// with the leading one: a record whose counts differ is damaged.
void readTrailingCount(int unit, int fd, off_t recordOffset, int32_t count) {
  unsigned char trailingBytes[FRAME_COUNT_LENGTH];
  if (readFully(unit, fd, trailingBytes, sizeof trailingBytes) < sizeof trailingBytes) {
    raiseFailure(FAIL_END_OF_FILE, unit, 0, recordAt(recordOffset) + ": the file ends before its trailing count");
  }
  const int32_t trailing = loadI32(trailingBytes);
  if (judgeTrailingCount(count, trailing) != FrameKind::Whole) {
    raiseFailure(FAIL_END_OF_FILE, unit, 0,
                 recordAt(recordOffset) + ": trailing count " + std::to_string(trailing) +
                     " differs from the leading count " + std::to_string(count));
  }
}

}  // namespace

// The frame is judged as records/recordframe.h judges it, one piece at a
// time as the stream delivers it (a control record may come from a pipe).
void readRecord(int unit, std::span<const ReadItem> items) {
  const FrameRule rule = frameRuleOf(unit);
  size_t wanted = 0;
  for (const ReadItem& item : items) wanted += item.length;
  if (wanted > rule.dataLength) throw std::logic_error("a read asks for more than the unit's records hold");

  UnitState& state = connectedState(unit);
  const int fd = state.fd;
  state.position = -1;  // reads move the offset
  const off_t recordOffset = lseek(fd, 0, SEEK_CUR);  // -1 for a pipe
  unsigned char countBytes[FRAME_COUNT_LENGTH];
  if (readFully(unit, fd, countBytes, sizeof countBytes) < sizeof countBytes) {
    raiseFailure(FAIL_END_OF_FILE, unit);
  }
  const int32_t count = loadI32(countBytes);
  switch (judgeLeadingCount(count, bytesFrom(fd, recordOffset))) {
    case FrameKind::InPieces:
      // Records stored in pieces are never written by this system and are
      // not accepted.
      raiseFailure(FAIL_READ, unit, 0, "record stored in pieces, count " + std::to_string(count));
    case FrameKind::Truncated:
      raiseFailure(FAIL_END_OF_FILE, unit, 0,
                   recordAt(recordOffset) + ": count " + std::to_string(count) + " needs " +
                       std::to_string(framedLength(static_cast<size_t>(count))) + " bytes, the file ends before");
    default:
      break;
  }

  unsigned char firstDataByte = 0;
  if (count == 1 && readFully(unit, fd, &firstDataByte, 1) < 1) raiseFailure(FAIL_END_OF_FILE, unit);
  const FrameKind length = judgeLength(count, firstDataByte, rule);
  if (length == FrameKind::EndOfFileMark) raiseFailure(FAIL_END_OF_FILE, unit);
  if (length != FrameKind::Whole) {
    raiseFailure(FAIL_TOO_MUCH_DATA, unit, 0, tooShortText(count, length, recordOffset, rule));
  }
  // Every unit's records hold far more than one byte, so the record's data
  // are all still to be read, and hold every item.
  if (count == 1) throw std::logic_error("a unit admits records of one data byte");

  // Straight into the destinations, with no intermediate copy.
  for (const ReadItem& item : items) {
    if (readFully(unit, fd, item.data, item.length) < item.length) raiseFailure(FAIL_END_OF_FILE, unit);
  }
  if (!skipBytes(unit, fd, static_cast<int64_t>(count) - static_cast<int64_t>(wanted))) {
    raiseFailure(FAIL_END_OF_FILE, unit);
  }
  readTrailingCount(unit, fd, recordOffset, count);
}

void writeRecord(int unit, std::span<const WriteItem> items) {
  UnitState& state = connectedState(unit);
  if (state.readOnly) raiseFailure(FAIL_READ_ONLY, unit);

  // Invariant: one record is assembled whole and handed over in one write.
  unsigned char frame[framedLength(MAX_WRITTEN_RECORD_LENGTH)];
  size_t length = 0;
  for (const WriteItem& item : items) {
    if (length + item.length > MAX_WRITTEN_RECORD_LENGTH) throw std::logic_error("record too long to write");
    std::memcpy(frame + FRAME_COUNT_LENGTH + length, item.data, item.length);
    length += item.length;
  }
  writeFully(unit, state, frame, closeFrame(frame, length));

  if (state.cutArmed) {
    state.cutArmed = false;
    const off_t end = state.position >= 0 ? state.position : lseek(state.fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(state.fd, end) != 0) raiseFailure(FAIL_WRITE, unit, errno);
  }
}

void rewindUnit(int unit) {
  UnitState& state = connectedState(unit);
  if (lseek(state.fd, 0, SEEK_SET) < 0) raiseFailure(FAIL_REWIND, unit, errno);
  state.position = 0;
  state.cutArmed = true;
}

namespace {

// The one positioned-read loop: up to `length` bytes at `offset`, as many as
// the file holds. The byte count (the bytes before a refusal, if any), or -1
// with *systemError set when the system refuses at once.
int64_t readAt(int fd, off_t offset, unsigned char* bytes, size_t length, int* systemError) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // the bytes before the refusal are good
      *systemError = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool isAddressable(int64_t record) {
  return record >= 1 && record <= INT64_MAX / static_cast<int64_t>(DIRECT_RECORD_LENGTH);
}

off_t recordOffset(int64_t record) {
  return static_cast<off_t>((record - 1) * static_cast<int64_t>(DIRECT_RECORD_LENGTH));
}

// Status of one direct read, and the system's error number when refused.
struct DirectReadResult {
  int status;
  int systemError;
};

DirectReadResult readDirectRecord(int unit, int64_t record, void* dest, size_t length) {
  const int fd = UNITS[slotOf(unit)].fd;
  if (fd < 0 || !isAddressable(record)) return {FAIL_NO_SUCH_RECORD, 0};
  // A short final record reads as zero beyond its last byte.
  unsigned char bytes[DIRECT_RECORD_LENGTH] = {};
  int systemError = 0;
  const int64_t got = readAt(fd, recordOffset(record), bytes, DIRECT_RECORD_LENGTH, &systemError);
  if (got < 0) return {FAIL_READ, systemError};
  if (got == 0) return {FAIL_NO_SUCH_RECORD, 0};
  std::memcpy(dest, bytes, length < DIRECT_RECORD_LENGTH ? length : DIRECT_RECORD_LENGTH);
  return {0, 0};
}

}  // namespace

int64_t readDirectBytes(int unit, int64_t first, void* dest, size_t length, int* systemError) {
  const int fd = UNITS[slotOf(unit)].fd;
  if (fd < 0 || !isAddressable(first)) return 0;
  return readAt(fd, recordOffset(first), static_cast<unsigned char*>(dest), length, systemError);
}

size_t readUnitBytes(int unit, int64_t offset, void* dest, size_t length) {
  const int fd = connectedState(unit).fd;
  int systemError = 0;
  const int64_t got = readAt(fd, static_cast<off_t>(offset), static_cast<unsigned char*>(dest), length, &systemError);
  if (got < 0) raiseFailure(FAIL_READ, unit, systemError);
  return static_cast<size_t>(got);
}

UnitFileState unitFileState(int unit) {
  struct stat info;
  if (fstat(connectedState(unit).fd, &info) != 0) raiseFailure(FAIL_READ, unit, errno);
  const bool regular = S_ISREG(info.st_mode);
  return {regular, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          regular ? static_cast<int64_t>(info.st_size) : 0};
}

void cutUnitBack(int unit, int64_t length) {
  UnitState& state = connectedState(unit);
  if (state.readOnly) raiseFailure(FAIL_READ_ONLY, unit);
  const off_t end = static_cast<off_t>(length);
  state.position = -1;
  if (ftruncate(state.fd, end) != 0) raiseFailure(FAIL_WRITE, unit, errno);
  if (lseek(state.fd, end, SEEK_SET) != end) raiseFailure(FAIL_WRITE, unit, errno);
  state.position = end;
}

int readDirectStatus(int unit, int64_t record, void* dest, size_t length) {
  return readDirectRecord(unit, record, dest, length).status;
}

void readDirect(int unit, int64_t record, void* dest, size_t length) {
  const DirectReadResult result = readDirectRecord(unit, record, dest, length);
  if (result.status != 0) raiseFailure(result.status, unit, result.systemError);
}

void disconnectUnit(int unit) {
  UnitState& state = UNITS[slotOf(unit)];
  if (state.fd < 0) return;
  const int fd = state.fd;
  state.fd = -1;
  if (close(fd) != 0 && errno != EINTR) raiseFailure(FAIL_CLOSE, unit, errno);
}

void closeAllUnits() {
  for (const UnitAttributes& attributes : UNIT_TABLE) disconnectUnit(attributes.unit);
}

void closeAllUnitsAfterFailure() {
  for (UnitState& state : UNITS) {
    if (state.fd >= 0) close(state.fd);
    state.fd = -1;
  }
}

bool unitIsConnected(int unit) { return UNITS[slotOf(unit)].fd >= 0; }

bool unitIsReadOnly(int unit) { return UNITS[slotOf(unit)].readOnly; }

bool unitCanBePositioned(int unit) {
  const int fd = UNITS[slotOf(unit)].fd;
  return fd >= 0 && canBePositionedFd(fd);
}

std::optional<FrameTail> unitFrameTail(int unit) {
  const int fd = UNITS[slotOf(unit)].fd;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const FrameTail tail = checkFrameTail(fd, static_cast<uint64_t>(info.st_size), frameRuleOf(unit));
  if (tail.error != 0) raiseFailure(FAIL_READ, unit, tail.error);
  return tail;
}

AppendTarget appendTargetOf(int unit) {
  const UnitState& state = UNITS[slotOf(unit)];
  return {state.fd, state.position, state.readOnly};
}

}  // namespace tio
