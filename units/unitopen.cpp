#include "units/unitopen.h"

#include <cerrno>
#include <string>

#include "os/systemdoor.h"
#include "units/failure.h"
#include "units/runfolder.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tio {

namespace {

// The byte on which unit 11 takes its shared lock.
constexpr int64_t LOCK_OFFSET = 1;

// Opens the unit's file. A FIFO does not hang the open (os/systemdoor.h).
int openUnitFile(SystemDoor& door, int unit, const std::string& path, OpenMode mode, int* error) {
  const SystemResult opened = door.openFile(path, mode, unit);
  *error = opened.error;
  return opened.refused() ? -1 : static_cast<int>(opened.value);
}

// The line of detail for a missing file: tioconv never makes one. An output
// (units 12 and 14, appended to) is made empty by hand; an input is looked
// for where its variable or the working directory says.
std::string missingFileAdvice(const SystemDoor& door, const UnitRow& row, const std::string& path) {
  const std::string variable = row.variable;
  if (row.placement == UnitPlacement::End) {
    return "no file is ever created, not even an output: make it empty first, as with \": > " + path +
           "\" (units 12 and 14 must both exist, 14 even when LINOUT is -1)";
  }
  if (door.environmentValue(row.variable) != nullptr) {
    return "no file is ever created: " + variable + " names no existing file; set it to the path of " +
           row.contents;
  }
  return "no file is ever created: run tioconv in the folder that holds " + std::string(row.defaultFile) + " (" +
         row.contents + "), or set " + variable + " to its path";
}

[[noreturn]] void raiseOpenFailure(const SystemDoor& door, const UnitRow& row, const std::string& path, int error) {
  const int unit = row.number;
  switch (error) {
    case ENOENT:
      if (row.placement == UnitPlacement::End) refuseOutsideRunFolder(door);
      raiseFailure(FAIL_FILE_NOT_FOUND, unit, error, missingFileAdvice(door, row, path));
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
FileIdentity identityAtOpen(SystemDoor& door, int unit, int fd) {
  const FileIdentity identity = door.fileIdentity(fd);
  if (identity.error != 0) {
    door.closeFile(fd);
    raiseFailure(FAIL_OPEN, unit, identity.error);
  }
  return identity;
}

// What already uses the file of fd: a unit the run holds (by any name or
// link) or a standard stream. Two units on one regular file destroy records:
// units 12 and 14 write over each other from their own offsets, the control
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
//
// A refused fstat of a unit held or of a stream stops the run (30): the
// check cannot be skipped. A stream that is closed (EBADF) is no file.
FileIdentity identityToCompare(SystemDoor& door, int unit, int fd) {
  const FileIdentity identity = door.fileIdentity(fd);
  if (identity.error != 0 && !(fd <= STANDARD_ERROR && identity.error == EBADF)) {
    raiseFailure(FAIL_OPEN, unit, identity.error);
  }
  return identity;
}

// A file the unit's file must not be, and whether it is standard error.
struct FileClash {
  std::string what;  // "same file as ...", empty when the file is none of them
  bool standardError = false;
};

FileClash sameFileAs(SystemDoor& door, int unit, int fd, const FileIdentity& file, std::span<const UnitFile* const> alreadyOpen) {
  if (file.regular) {
    for (const UnitFile* other : alreadyOpen) {
      if (other != nullptr && other->connected() && identityToCompare(other->door(), unit, other->descriptor()).sameFileAs(file)) {
        return {"same file as unit " + std::to_string(other->unit())};
      }
    }
  }
  if (file.characterDevice && !door.isTerminal(fd)) return {};
  if (identityToCompare(door, unit, STANDARD_OUTPUT).sameFileAs(file)) return {"same file as standard output"};
  if (identityToCompare(door, unit, STANDARD_ERROR).sameFileAs(file)) return {"same file as standard error", true};
  return {};
}

// Points standard error at /dev/null (left as it is when that cannot be
// opened).
void silenceStandardError(SystemDoor& door) {
  const SystemResult placeholder = door.openFile("/dev/null", OpenMode::Read, CHANNEL_OTHER);
  if (!placeholder.refused()) door.moveDescriptor(static_cast<int>(placeholder.value), STANDARD_ERROR);
}

// "(pid N)" when the lock that keeps the run out names its process; a lock
// of an open file (as every run of tioconv takes on its outputs) names none.
std::string holderNamed(SystemDoor& door, int fd, LockKind kind, int64_t start) {
  const int64_t holder = door.lockHolder(fd, kind, start);
  return holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string();
}

void takeSharedLock(SystemDoor& door, int unit, int fd) {
  const SystemResult locked = door.lockFile(fd, LockKind::SharedByte, LOCK_OFFSET);
  if (locked.refused()) {
    if (locked.error == EACCES || locked.error == EAGAIN) {
      raiseFailure(FAIL_LOCKED, unit, locked.error,
                   "another process" + holderNamed(door, fd, LockKind::SharedByte, LOCK_OFFSET) +
                       " holds an exclusive lock on the line list: wait for it to end, then run tioconv again");
    }
    raiseFailure(FAIL_OPEN, unit, locked.error);
  }
}

// What to do when another run writes the file: wait for it. Its pid when
// its lock says; else how to find it.
std::string otherRunAdvice(SystemDoor& door, int fd, bool readOnly) {
  const std::string holder = holderNamed(door, fd, readOnly ? LockKind::ReadWhole : LockKind::WriteWhole, 0);
  std::string advice = "another run is using this file; one run at a time may write it: wait for the other run" +
                       holder + " to end, then run tioconv again";
  if (holder.empty()) advice += " (its lock does not name its process; fuser -v on the file does)";
  return advice;
}

// One writer at a time: units 12, 14 and 93 are locked as a whole for the
// run, so that a second run on any of them stops before it appends or
// rewrites anything. The lock belongs to the open file (not to the process),
// so no other descriptor's close can drop it. A unit connected for reading
// only takes a read lock: it still keeps a writer out. Devices and pipes are
// not locked: /dev/null may serve many runs at once.
void takeWriterLock(SystemDoor& door, int unit, int fd, bool regular, bool readOnly) {
  if (!regular) return;
  const SystemResult locked = door.lockFile(fd, readOnly ? LockKind::ReadWhole : LockKind::WriteWhole, 0);
  if (locked.refused()) {
    if (locked.error == EACCES || locked.error == EAGAIN) {
      raiseFailure(FAIL_LOCKED, unit, locked.error, otherRunAdvice(door, fd, readOnly));
    }
    raiseFailure(FAIL_OPEN, unit, locked.error);
  }
}

// The descriptor of the unit's file, opened for the directions its use
// needs. Units written to fall back to reading when writing is refused:
// whether that matters is decided where they are written.
struct OpenedFile {
  int fd;
  bool readOnly;
  int writeRefusal;  // errno of the refused open for writing; 0 when none was refused
};

OpenedFile openForUse(SystemDoor& door, const UnitRow& row, const std::string& path) {
  const int unit = row.number;
  bool readOnly = row.access == UnitAccess::ReadOnly;
  int error = 0;
  int writeRefusal = 0;
  int fd = openUnitFile(door, unit, path, readOnly ? OpenMode::Read : OpenMode::ReadWrite, &error);
  if (fd < 0 && !readOnly && refusedForWriting(error)) {
    readOnly = true;
    writeRefusal = error;
    fd = openUnitFile(door, unit, path, OpenMode::Read, &error);
  }
  // A FIFO opened for reading and writing makes the run its own partner: the
  // control record's read would wait forever for itself, and line records
  // would sit unread in the pipe and vanish at the close. Such a FIFO is
  // opened for the one direction the unit is used in first: units appended
  // to for writing (with no reader the open fails at once), the control
  // record for reading (with no writer the read finds end of file; it can
  // never be rewound anyway, so it is never written).
  if (fd >= 0 && !readOnly && identityAtOpen(door, unit, fd).fifo) {
    door.closeFile(fd);
    fd = openUnitFile(door, unit, path, row.placement == UnitPlacement::End ? OpenMode::Write : OpenMode::Read, &error);
  }
  if (fd < 0) raiseOpenFailure(door, row, path, error);
  return {fd, readOnly, writeRefusal};
}

// A file that cannot be positioned (a pipe, a terminal) is used as it
// comes; any other refusal to position stops the run: an appended unit left
// at offset 0 would be written over its earlier records. The offset, or -1.
// The caller owns fd, and closes it on a stop.
int64_t placeForUse(SystemDoor& door, const UnitRow& row, int fd) {
  if (row.placement == UnitPlacement::None) return -1;
  const SystemResult placed = row.placement == UnitPlacement::End ? door.positionAtEnd(fd) : door.positionAt(fd, 0);
  if (placed.refused() && placed.error != ESPIPE) raiseFailure(FAIL_OPEN, row.number, placed.error);
  return placed.refused() ? -1 : placed.value;
}

}  // namespace

UnitFile openUnit(SystemDoor& door, int unit, std::span<const UnitFile* const> alreadyOpen) {
  return openUnitAt(door, unit, unitFilePath(door, unit), alreadyOpen);
}

namespace {

// The opening itself; its failures leave their path to openUnitAt.
UnitFile connectUnitFile(SystemDoor& door, int unit, const std::string& path, std::span<const UnitFile* const> alreadyOpen) {
  const UnitRow& row = unitRow(unit);
  if (path.size() > MAX_PATH_LENGTH) raiseFailure(FAIL_FILE_NAME, unit);

  const OpenedFile opened = openForUse(door, row, path);
  // Owned from here on: every stop below closes it.
  UnitFile file(door, unit, path, opened.fd, opened.readOnly, -1, opened.writeRefusal);
  const FileIdentity identity = door.fileIdentity(opened.fd);
  if (identity.error != 0) raiseFailure(FAIL_OPEN, unit, identity.error);
  if (const FileClash clash = sameFileAs(door, unit, opened.fd, identity, alreadyOpen); !clash.what.empty()) {
    // The diagnostic itself would land in the file: standard error is
    // silenced, and the exit status alone tells.
    if (clash.standardError) silenceStandardError(door);
    raiseFailure(FAIL_OPEN, unit, 0, clash.what);
  }
  if (row.lock == UnitLock::SharedByte) {
    if (!file.canBePositioned()) raiseFailure(FAIL_ORGANIZATION, unit);
    takeSharedLock(door, unit, opened.fd);
  }
  if (row.lock == UnitLock::WholeFile) takeWriterLock(door, unit, opened.fd, identity.regular, opened.readOnly);
  file.setPosition(placeForUse(door, row, opened.fd));
  return file;
}

}  // namespace

UnitFile openUnitAt(SystemDoor& door, int unit, const std::string& path, std::span<const UnitFile* const> alreadyOpen) {
  try {
    return connectUnitFile(door, unit, path, alreadyOpen);
  } catch (UnitFailure& failure) {
    // Every failure of the opening is about the file at `path`.
    if (failure.path.empty()) failure.path = path;
    throw;
  }
}

UnitFile inspectUnitAt(SystemDoor& door, int unit, const std::string& path) {
  try {
    if (path.size() > MAX_PATH_LENGTH) raiseFailure(FAIL_FILE_NAME, unit);
    int error = 0;
    const int fd = openUnitFile(door, unit, path, OpenMode::Read, &error);
    if (fd < 0) raiseOpenFailure(door, unitRow(unit), path, error);
    UnitFile file(door, unit, path, fd, true, -1, 0);
    const FileIdentity identity = door.fileIdentity(fd);
    if (identity.error != 0) raiseFailure(FAIL_OPEN, unit, identity.error);
    // Asking who holds a lock takes none.
    if (identity.regular && unitRow(unit).lock == UnitLock::WholeFile && door.lockHolder(fd, LockKind::ReadWhole, 0) != 0) {
      raiseFailure(FAIL_LOCKED, unit, EAGAIN, otherRunAdvice(door, fd, true));
    }
    const SystemResult placed = door.positionAt(fd, 0);
    file.setPosition(placed.refused() ? -1 : placed.value);
    return file;
  } catch (UnitFailure& failure) {
    if (failure.path.empty()) failure.path = path;
    throw;
  }
}

}  // namespace tio
