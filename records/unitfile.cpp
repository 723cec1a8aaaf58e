#include "records/unitfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "records/littleendian.h"
#include "records/systemfiles.h"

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
constexpr int64_t LOCK_OFFSET = 1;

struct UnitState {
  int fd = -1;
  bool readOnly = false;
  bool cutArmed = false;
  // The file offset when known (after positioning and writes), else -1;
  // writes keep it so that no record needs a positioning call of its own.
  int64_t position = -1;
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

// Opens the unit's file. A FIFO does not hang the open (records/systemfiles.h).
int openUnitFile(int unit, const std::string& path, OpenMode mode, int* error) {
  const SystemResult opened = openFile(path, mode, unit);
  *error = opened.error;
  return opened.refused() ? -1 : static_cast<int>(opened.value);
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

// The identity of a descriptor just opened for the unit; a refused fstat
// stops with 30, the descriptor closed.
FileIdentity identityAtOpen(int unit, int fd) {
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) {
    closeFile(fd);
    raiseFailure(FAIL_OPEN, unit, identity.error);
  }
  return identity;
}

// What already uses the file of fd: a connected unit (by any name or link)
// or a standard stream. Two units on one regular file destroy records: units
// 12 and 14 write over each other from their own offsets, the control
// record's rewrite cuts away whatever follows it (line records, or the line
// list itself), and a line buffer on the line list appends to the list being
// read. Devices such as /dev/null may serve several units.
//
// Standard output and standard error count whatever the file is, pipes and
// terminals as well: a report or diagnostic written into a unit's file
// (tioconv >> fort.12, FORT12=/dev/stdout) would land among its records.
// Only a device that keeps nothing, such as /dev/null (a character device
// that is no terminal), may serve a unit and a stream at once: nothing can
// be mixed in it. Returns what the file already serves, or an empty text.
std::string sameFileAs(int fd, const FileIdentity& file) {
  if (file.regular) {
    for (int i = 0; i < UNIT_COUNT; ++i) {
      if (UNITS[i].fd >= 0 && fileIdentity(UNITS[i].fd).sameFileAs(file)) {
        return "same file as unit " + std::to_string(UNIT_TABLE[i].unit);
      }
    }
  }
  if (file.characterDevice && !isTerminal(fd)) return {};
  if (fileIdentity(STANDARD_OUTPUT).sameFileAs(file)) return "same file as standard output";
  if (fileIdentity(STANDARD_ERROR).sameFileAs(file)) {
    // The diagnostic itself would land in the file: standard error is
    // silenced, and the exit status alone tells.
    const SystemResult placeholder = openFile("/dev/null", OpenMode::Read, CHANNEL_OTHER);
    if (!placeholder.refused()) moveDescriptor(static_cast<int>(placeholder.value), STANDARD_ERROR);
    return "same file as standard error";
  }
  return {};
}

// Whether fd's file can be positioned: not a pipe, socket or terminal. A
// refused check stops with 30.
bool canBePositionedFd(int unit, int fd) {
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) raiseFailure(FAIL_OPEN, unit, identity.error);
  if (identity.fifo || identity.socket || isTerminal(fd)) return false;
  const SystemResult here = positionOf(fd);
  if (here.error == ESPIPE) return false;
  if (here.refused()) raiseFailure(FAIL_OPEN, unit, here.error);
  return true;
}

void takeSharedLock(int unit, int fd) {
  const SystemResult locked = lockFile(fd, LockKind::SharedByte, LOCK_OFFSET);
  if (locked.refused()) {
    const int error = locked.error;
    closeFile(fd);
    if (error == EACCES || error == EAGAIN) raiseFailure(FAIL_LOCKED, unit, error);
    raiseFailure(FAIL_OPEN, unit, error);
  }
}

// One writer at a time: units 12, 14 and 93 are locked as a whole for the
// run, so that a second run on any of them stops before it appends or
// rewrites anything. The lock belongs to the open file (not to the process),
// so no other descriptor's close can drop it. A unit connected for reading
// only takes a read lock: it still keeps a writer out. Devices and pipes are
// not locked: /dev/null may serve many runs at once.
void takeWriterLock(int unit, int fd, bool regular, bool readOnly) {
  if (!regular) return;
  const SystemResult locked = lockFile(fd, readOnly ? LockKind::ReadWhole : LockKind::WriteWhole, 0);
  if (locked.refused()) {
    const int error = locked.error;
    closeFile(fd);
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

// Reads exactly `length` bytes; returns how many arrived before the end of
// the file. A refusal stops with 39.
size_t readFully(int unit, int fd, void* dest, size_t length) {
  const SystemResult got = readNext(fd, dest, length);
  if (got.refused()) raiseFailure(FAIL_READ, unit, got.error);
  return static_cast<size_t>(got.value);
}

// Passes over `length` bytes of a record; false when the file ends first.
bool skipBytes(int unit, int fd, int64_t length) {
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) raiseFailure(FAIL_READ, unit, identity.error);
  if (identity.regular) {
    const SystemResult here = positionOf(fd);
    if (here.refused()) raiseFailure(FAIL_READ, unit, here.error);
    if (here.value + length > identity.length) return false;
    const SystemResult past = positionAt(fd, here.value + length);
    if (past.refused()) raiseFailure(FAIL_READ, unit, past.error);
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

// The unit's position for a transfer: -1 for a file that cannot be
// positioned; any other refusal stops with `failure`.
int64_t positionForTransfer(int unit, int fd, int failure) {
  const SystemResult here = positionOf(fd);
  if (here.error == ESPIPE) return -1;
  if (here.refused()) raiseFailure(failure, unit, here.error);
  return here.value;
}

// Writes the whole record at the unit's offset; a refusal stops the run with
// 38, the part of the record already written cut off again.
void writeFully(int unit, UnitState& state, const unsigned char* bytes, size_t length) {
  const int64_t start = state.position >= 0 ? state.position : positionForTransfer(unit, state.fd, FAIL_WRITE);
  state.position = -1;
  const SystemResult written = writeWhole(state.fd, start, bytes, length);
  if (written.refused()) raiseFailure(FAIL_WRITE, unit, written.error);
  if (start >= 0) state.position = start + static_cast<int64_t>(length);
}

}  // namespace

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
  int error = 0;
  int fd = openUnitFile(unit, path, readOnly ? OpenMode::Read : OpenMode::ReadWrite, &error);
  if (fd < 0 && !readOnly && refusedForWriting(error)) {
    readOnly = true;
    fd = openUnitFile(unit, path, OpenMode::Read, &error);
  }
  // A FIFO opened for reading and writing makes the run its own partner: the
  // control record's read would wait forever for itself, and line records
  // would sit unread in the pipe and vanish at the close. Such a FIFO is
  // opened for the one direction the unit is used in first: units appended
  // to for writing (with no reader the open fails at once), the control
  // record for reading (with no writer the read finds end of file; it can
  // never be rewound anyway, so it is never written).
  if (fd >= 0 && !readOnly && identityAtOpen(unit, fd).fifo) {
    closeFile(fd);
    fd = openUnitFile(unit, path, attributes.placement == Placement::End ? OpenMode::Write : OpenMode::Read, &error);
  }
  if (fd < 0) raiseOpenFailure(attributes, path, error);
  const FileIdentity identity = identityAtOpen(unit, fd);
  if (const std::string other = sameFileAs(fd, identity); !other.empty()) {
    closeFile(fd);
    raiseFailure(FAIL_OPEN, unit, 0, other);
  }

  if (attributes.sharedLock) {
    if (!canBePositionedFd(unit, fd)) {
      closeFile(fd);
      raiseFailure(FAIL_ORGANIZATION, unit);
    }
    takeSharedLock(unit, fd);
  }
  if (attributes.writerLock) takeWriterLock(unit, fd, identity.regular, readOnly);
  // A file that cannot be positioned (a pipe, a terminal) is used as it
  // comes; any other refusal to position stops the run: an appended unit
  // left at offset 0 would be written over its earlier records.
  int64_t position = -1;
  if (attributes.placement != Placement::None) {
    const SystemResult placed = attributes.placement == Placement::End ? positionAtEnd(fd) : positionAt(fd, 0);
    if (placed.refused() && placed.error != ESPIPE) {
      closeFile(fd);
      raiseFailure(FAIL_OPEN, unit, placed.error);
    }
    if (!placed.refused()) position = placed.value;
  }

  state.fd = fd;
  state.readOnly = readOnly;
  state.cutArmed = false;
  state.position = position;
}

namespace {

std::string recordAt(int64_t offset) {
  return offset >= 0 ? "record at offset " + std::to_string(offset) : std::string("record");
}

// Bytes from the record's start to the end of the file; unknown (the most
// there can be) for a file that is not regular or cannot be positioned.
// A refused fstat stops with 39.
uint64_t bytesFrom(int unit, int fd, int64_t recordOffset) {
  if (recordOffset < 0) return UINT64_MAX;
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) raiseFailure(FAIL_READ, unit, identity.error);
  if (!identity.regular) return UINT64_MAX;
  return identity.length > recordOffset ? static_cast<uint64_t>(identity.length - recordOffset) : 0;
}

// The detail of a record too short for its unit (67): where it is, its
// length, and what a record of that length is when the system writes one.
std::string tooShortText(int32_t count, FrameKind kind, int64_t recordOffset, FrameRule rule) {
  const FrameScan scan{kind, count, 0, 0, 0};
  const std::string text = frameDamageText(scan, 0, rule);
  return recordOffset >= 0 ? "at offset " + std::to_string(recordOffset) + ": " + text : text;
}

// Reads the trailing count of a record of `count` data bytes and compares it
// with the leading one: a record whose counts differ is damaged.
void readTrailingCount(int unit, int fd, int64_t recordOffset, int32_t count) {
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
  const int64_t recordOffset = positionForTransfer(unit, fd, FAIL_READ);  // -1 for a pipe
  unsigned char countBytes[FRAME_COUNT_LENGTH];
  if (readFully(unit, fd, countBytes, sizeof countBytes) < sizeof countBytes) {
    raiseFailure(FAIL_END_OF_FILE, unit);
  }
  const int32_t count = loadI32(countBytes);
  switch (judgeLeadingCount(count, bytesFrom(unit, fd, recordOffset))) {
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
    const int64_t end = state.position >= 0 ? state.position : positionForTransfer(unit, state.fd, FAIL_WRITE);
    if (end < 0) raiseFailure(FAIL_WRITE, unit, ESPIPE);
    const SystemResult cut = cutBack(state.fd, end);
    if (cut.refused()) raiseFailure(FAIL_WRITE, unit, cut.error);
  }
}

void rewindUnit(int unit) {
  UnitState& state = connectedState(unit);
  const SystemResult rewound = positionAt(state.fd, 0);
  if (rewound.refused()) raiseFailure(FAIL_REWIND, unit, rewound.error);
  state.position = 0;
  state.cutArmed = true;
}

namespace {

bool isAddressable(int64_t record) {
  return record >= 1 && record <= INT64_MAX / static_cast<int64_t>(DIRECT_RECORD_LENGTH);
}

int64_t recordOffset(int64_t record) { return (record - 1) * static_cast<int64_t>(DIRECT_RECORD_LENGTH); }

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
  const SystemResult got = readAt(fd, recordOffset(record), bytes, DIRECT_RECORD_LENGTH);
  if (got.refused()) return {FAIL_READ, got.error};
  if (got.value == 0) return {FAIL_NO_SUCH_RECORD, 0};
  std::memcpy(dest, bytes, length < DIRECT_RECORD_LENGTH ? length : DIRECT_RECORD_LENGTH);
  return {0, 0};
}

}  // namespace

SystemResult readDirectBytes(int unit, int64_t first, void* dest, size_t length) {
  const int fd = UNITS[slotOf(unit)].fd;
  if (fd < 0 || !isAddressable(first)) return {0, 0};
  return readAt(fd, recordOffset(first), dest, length);
}

size_t readUnitBytes(int unit, int64_t offset, void* dest, size_t length) {
  const SystemResult got = readAt(connectedState(unit).fd, offset, dest, length);
  if (got.refused()) raiseFailure(FAIL_READ, unit, got.error);
  return static_cast<size_t>(got.value);
}

UnitFileState unitFileState(int unit) {
  const FileIdentity identity = fileIdentity(connectedState(unit).fd);
  if (identity.error != 0) raiseFailure(FAIL_READ, unit, identity.error);
  return {identity.regular, identity.device, identity.inode, identity.length};
}

void cutUnitBack(int unit, int64_t length) {
  UnitState& state = connectedState(unit);
  if (state.readOnly) raiseFailure(FAIL_READ_ONLY, unit);
  state.position = -1;
  const SystemResult cut = cutBack(state.fd, length);
  if (cut.refused()) raiseFailure(FAIL_WRITE, unit, cut.error);
  state.position = length;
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
  const SystemResult closed = closeFile(fd);
  if (closed.refused()) raiseFailure(FAIL_CLOSE, unit, closed.error);
}

void closeAllUnitsAfterFailure() {
  for (UnitState& state : UNITS) {
    if (state.fd >= 0) closeFile(state.fd);
    state.fd = -1;
  }
}

bool unitIsConnected(int unit) { return UNITS[slotOf(unit)].fd >= 0; }

bool unitIsReadOnly(int unit) { return UNITS[slotOf(unit)].readOnly; }

bool unitCanBePositioned(int unit) {
  const int fd = UNITS[slotOf(unit)].fd;
  return fd >= 0 && canBePositionedFd(unit, fd);
}

std::optional<FrameTail> unitFrameTail(int unit) {
  const int fd = UNITS[slotOf(unit)].fd;
  if (fd < 0) return std::nullopt;
  // A refused fstat is no reason to skip the check: it stops the run.
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) raiseFailure(FAIL_READ, unit, identity.error);
  if (!identity.regular) return std::nullopt;
  const FrameTail tail = checkFrameTail(fd, static_cast<uint64_t>(identity.length), frameRuleOf(unit));
  if (tail.error != 0) raiseFailure(FAIL_READ, unit, tail.error);
  return tail;
}

AppendTarget appendTargetOf(int unit) {
  const UnitState& state = UNITS[slotOf(unit)];
  return {state.fd, state.position, state.readOnly};
}

}  // namespace tio
