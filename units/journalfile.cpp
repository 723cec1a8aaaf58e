/*
 * Keeps the journal and the finished-run note on disk, with the system calls made through the
 * SystemDoor. createJournal returns an open descriptor that appendToJournal then writes to, while
 * readOwnJournal opens and closes its own. Conditions a caller can act on, such as a missing
 * journal or a folder it may not write, come back as values; a failed write or removal is thrown
 * as a failure of the control unit.
 */
#include "units/journalfile.h"

#include <cerrno>
#include <cstdio>

#include "units/failure.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tio {

namespace {

constexpr const char* JOURNAL_SUFFIX = "-journal";
constexpr const char* FINISHED_RUN_SUFFIX = "-lastrun";
// Permission bits that let others than the owner write a file.
constexpr uint32_t WRITABLE_BY_OTHERS = 0022;

[[noreturn]] void raiseJournalFailure(const std::string& path, int number, int error, const std::string& what) {
  raiseFailure(number, UNIT_CONTROL, error, "rerun journal " + path + ": " + what);
}

// Why a file found where the journal goes is not trusted, or an empty text.
std::string distrustOf(const SystemDoor& door, const FileIdentity& file) {
  if (file.fifo) return "is a FIFO, not a regular file";
  if (file.socket) return "is a socket, not a regular file";
  if (file.characterDevice) return "is a device, not a regular file";
  if (file.folder) return "is a folder, not a regular file";
  if (!file.regular) return "is not a regular file";
  if (file.owner != door.effectiveUser()) {
    return "is owned by user " + std::to_string(file.owner) + ", not by user " + std::to_string(door.effectiveUser()) +
           ", who runs tioconv";
  }
  // Mode 0664 & 0022 leaves 0020, the group's write bit, so the file is refused; 0644 leaves 0 and
  // passes.
  if ((file.mode & WRITABLE_BY_OTHERS) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
    return std::string("may be written by others than its owner (mode ") + mode + ")";
  }
  return {};
}

// What a refused open says about the file, when it says anything.
bool judgeRefusedOpen(const SystemDoor& door, int error, FoundJournal& found) {
  if (error == ELOOP) {
    found.distrust = "is a symbolic link, which tioconv never follows";
  } else if (error == ENXIO) {
    // There is no descriptor to ask, so the kind is inferred from the errno. Only this case clears
    // regular; a link or an unreadable file keeps the default, true.
    found.regular = false;
    found.distrust = "is a socket, not a regular file";
  } else if (error == EACCES) {
    found.distrust = "may not be read by user " + std::to_string(door.effectiveUser()) + ", who runs tioconv";
  } else {
    return false;
  }
  return true;
}

}  // namespace

JournalPaths journalPathsOf(const SystemDoor& door) { return journalPathsAt(door, unitFilePath(door, UNIT_CONTROL)); }

JournalPaths journalPathsAt(const SystemDoor& door, const std::string& path) {
  // Resolving links first gives a control file reached by two names one journal: /a/c linked to
  // /b/c yields /b/c-journal. A path that cannot be resolved is used as it stands.
  const std::string real = door.realPath(path);
  const std::string control = real.empty() ? path : real;
  return {control + JOURNAL_SUFFIX, control + FINISHED_RUN_SUFFIX};
}

FoundJournal readOwnJournal(SystemDoor& door, const std::string& path) {
  FoundJournal found;
  // A path this long is reported as not found without a system call, just as ENAMETOOLONG is
  // below.
  if (path.size() > MAX_PATH_LENGTH) return found;
  const SystemResult opened = door.openFile(path, OpenMode::ReadOwn, CHANNEL_JOURNAL);
  if (opened.refused()) {
    if (opened.error == ENOENT || opened.error == ENAMETOOLONG) return found;
    found.exists = true;
    if (!judgeRefusedOpen(door, opened.error, found)) {
      raiseFailure(FAIL_READ, UNIT_CONTROL, opened.error, "rerun journal " + path + ": cannot be opened");
    }
    return found;
  }
  const int fd = static_cast<int>(opened.value);
  found.exists = true;
  const FileIdentity identity = door.fileIdentity(fd);
  if (identity.error != 0) {
    door.closeFile(fd);
    raiseFailure(FAIL_READ, UNIT_CONTROL, identity.error, "rerun journal " + path + ": cannot be read");
  }
  found.regular = identity.regular;
  found.distrust = distrustOf(door, identity);
  if (!found.distrust.empty()) {
    door.closeFile(fd);
    return found;
  }
  char bytes[JOURNAL_MOST_BYTES];
  const SystemResult got = door.readAt(fd, 0, bytes, sizeof bytes);
  // Closed before the result is examined, so a refused read leaves no descriptor open.
  door.closeFile(fd);
  if (got.refused()) raiseFailure(FAIL_READ, UNIT_CONTROL, got.error, "rerun journal " + path + ": cannot be read");
  found.text.assign(bytes, static_cast<size_t>(got.value));
  return found;
}

int createJournal(SystemDoor& door, const std::string& path, const std::string& text, int& refusal) {
  refusal = 0;
  const SystemResult opened = path.size() <= MAX_PATH_LENGTH ? door.openFile(path, OpenMode::CreateOwn, CHANNEL_JOURNAL)
                                                             : SystemResult{0, ENAMETOOLONG};
  if (opened.refused()) {
    const int error = opened.error;
    // These four say that no journal can be had at this place; another refusal, such as ENOSPC, is
    // thrown.
    if (error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG) {
      refusal = error;
      return -1;
    }
    raiseJournalFailure(path, FAIL_WRITE, error, "cannot be made, so nothing is appended");
  }
  const int fd = static_cast<int>(opened.value);
  const SystemResult written = door.writeWhole(fd, 0, text.data(), text.size());
  // synced carries the first refusal of three steps, and a later step runs only when the earlier
  // ones succeeded. The folder is synced last, once the bytes it leads to are on the disk.
  SystemResult synced = written.refused() ? written : door.syncData(fd);
  if (!synced.refused()) synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  if (synced.refused()) {
    // A full disk, a size limit: nothing is appended without a journal that
    // could undo it.
    door.closeFile(fd);
    // The half-made file is removed so that a later run does not find it. The outcome of this
    // clean-up is ignored: synced.error still holds the refusal to report.
    door.removeFile(path, CHANNEL_JOURNAL);
    raiseJournalFailure(path, FAIL_WRITE, synced.error, "cannot be written, so nothing is appended");
  }
  return fd;
}

void appendToJournal(SystemDoor& door, int fd, const std::string& path, const std::string& text) {
  const SystemResult written = door.writeWhole(fd, -1, text.data(), text.size());
  if (written.refused()) raiseJournalFailure(path, FAIL_WRITE, written.error, "cannot be written");
  const SystemResult synced = door.syncData(fd);
  if (synced.refused()) raiseJournalFailure(path, FAIL_WRITE, synced.error, "cannot be written");
}

int renameJournal(SystemDoor& door, const std::string& path, const std::string& to, bool syncFolder) {
  const SystemResult renamed = door.renameFile(path, to, CHANNEL_JOURNAL);
  if (renamed.refused()) raiseJournalFailure(path, FAIL_WRITE, renamed.error, "cannot be renamed to " + to);
  if (!syncFolder) return 0;
  // The new name is already in place, so a refused sync is returned, not thrown. Only the folder
  // of the old name is synced, which covers `to` as long as both lie in one folder.
  const SystemResult synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  return synced.refused() ? synced.error : 0;
}

void removeJournal(SystemDoor& door, const std::string& path) {
  const SystemResult removed = door.removeFile(path, CHANNEL_JOURNAL);
  // ENOENT counts as done, so a removal can be repeated. The folder is synced even then, as an
  // earlier removal may not have reached the disk.
  if (removed.refused() && removed.error != ENOENT) raiseJournalFailure(path, FAIL_WRITE, removed.error, "cannot be removed");
  const SystemResult synced = door.syncFolderOf(path, CHANNEL_JOURNAL);
  if (synced.refused()) raiseJournalFailure(path, FAIL_WRITE, synced.error, "its removal cannot be forced to the disk");
}

}  // namespace tio
