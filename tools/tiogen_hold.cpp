/*
 * Locks a folder's unit files in two passes and hands them back as one HeldFolder. The first pass
 * locks the files already there, so a conflict throws while the folder is still unchanged. The
 * second makes the folder and each missing file, then locks that file the same way. Whether a
 * unit's slot is connected is the only record of what the first pass did.
 */
#include "tools/tiogen_hold.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/tiogen_files.h"
#include "units/failure.h"
#include "units/unitopen.h"
#include "units/unittable.h"

namespace tiogen {

namespace {

// The line list, locked as a whole for writing: a run that reads it holds a
// shared lock on one of its bytes, which this lock conflicts with.
tio::UnitFile lockLineList(tio::SystemDoor& door, const std::string& path) {
  const int unit = tio::UNIT_LINE_LIST;
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::ReadWrite, unit);
  if (opened.refused()) tio::raiseFailureOn(path, tio::FAIL_OPEN, unit, opened.error);
  tio::UnitFile file(door, unit, path, static_cast<int>(opened.value), false, -1);
  const tio::SystemResult locked = door.lockFile(file.descriptor(), tio::LockKind::WriteWhole, 0);
  if (locked.refused()) {
    // These are the two errors POSIX allows for a lock that conflicts with another. Any other
    // error is reported as a failed open, without the advice to wait.
    const bool held = locked.error == EACCES || locked.error == EAGAIN;
    tio::raiseFailureOn(path, held ? tio::FAIL_LOCKED : tio::FAIL_OPEN, unit, locked.error,
                        held ? "a run is reading this line list; wait for it to end, then run tiogen again"
                             : std::string());
  }
  return file;
}

// Any unit other than 11, 12 or 14 lands on the control slot, so callers must pass only the four
// units a HeldFolder has.
tio::UnitFile& slotOf(HeldFolder& folder, int unit) {
  switch (unit) {
    case tio::UNIT_LINE_LIST: return folder.lineList;
    case tio::UNIT_COMPACT_LINES: return folder.compactLines;
    case tio::UNIT_FULL_LINES: return folder.fullLines;
    default: return folder.control;
  }
}

void hold(tio::SystemDoor& door, HeldFolder& folder, int unit, const std::string& path) {
  if (unit == tio::UNIT_LINE_LIST) {
    folder.lineList = lockLineList(door, path);
    return;
  }
  // The slot being filled is in this list too; it is assigned only once openUnitAt has returned.
  const tio::UnitFile* const held[] = {&folder.compactLines, &folder.fullLines, &folder.control};
  slotOf(folder, unit) = tio::openUnitAt(door, unit, path, held);
}

bool exists(const tio::SystemDoor& door, const std::string& path) { return door.pathIdentity(path, false).error == 0; }

}  // namespace

HeldFolder holdFolder(tio::SystemDoor& door, const std::string& dir, std::span<const int> units) {
  HeldFolder folder;
  // Those a run may hold first, before anything is made.
  for (const int unit : units) {
    const std::string path = unitFileIn(dir, unit);
    if (exists(door, path)) hold(door, folder, unit, path);
  }
  makeDirectories(door, dir);
  for (const int unit : units) {
    if (slotOf(folder, unit).connected()) continue;
    const std::string path = unitFileIn(dir, unit);
    // Creates the file and closes it again, so that hold opens new and old files by the same
    // route. Keeping rather than emptying matters if the file has appeared since the first pass.
    const tio::SystemResult made = door.openFile(path, tio::OpenMode::CreateOrKeep, tio::CHANNEL_OTHER);
    if (made.refused()) throw std::runtime_error("cannot create " + path + ": " + std::strerror(made.error));
    closeFile(door, static_cast<int>(made.value), path);
    hold(door, folder, unit, path);
  }
  return folder;
}

}  // namespace tiogen
