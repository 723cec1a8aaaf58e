#pragma once
// The rerun journal and the note of the last finished run as files: their
// names beside the control record's real path, and every system call made
// on them. What their text says is units/journalformat.h; what a run does
// about them is recovery/recoveryverdict.h.
//
// Only our own is ever read: opened without following a link and without
// waiting (a FIFO or a device opens at once), then judged by fstat on the
// open descriptor: a regular file of this run's user that no one else may
// write. Each change is forced to the disk before the call returns: the
// journal's bytes by fdatasync, its creation, rename or removal by an fsync
// of its folder.

#include <string>

#include "os/systemdoor.h"

namespace tio {

// The journal is a few hundred bytes; anything longer is not one.
inline constexpr size_t JOURNAL_MOST_BYTES = 4096;

// The journal of the control record at unit 93's path as it stands now, and
// the note its run leaves once it is counted.
struct JournalPaths {
  std::string journal;
  std::string finishedRun;
};
JournalPaths journalPathsOf(const SystemDoor& door);
// The same beside the control record at `controlPath`.
JournalPaths journalPathsAt(const SystemDoor& door, const std::string& controlPath);

// A journal or note as found, judged before its text is read.
struct FoundJournal {
  bool exists = false;
  bool regular = true;   // false: a folder, a FIFO, a device, a socket (a link is judged as not ours)
  std::string distrust;  // why it is not acted on; empty when it is ours
  std::string text;      // at most JOURNAL_MOST_BYTES, read only when ours
};
// A refused open or read stops with 39.
FoundJournal readOwnJournal(SystemDoor& door, const std::string& path);

// Makes the journal at `path` holding `text`, forced to the disk with its
// folder. The descriptor, for appendToJournal; -1 with `refusal` set when
// the folder may not be written (or cannot hold the name), which the run
// survives; any other refusal stops with 38, nothing left behind.
int createJournal(SystemDoor& door, const std::string& path, const std::string& text, int& refusal);
// Appends `text`, forced to the disk; a refusal stops with 38.
void appendToJournal(SystemDoor& door, int fd, const std::string& path, const std::string& text);
// Renames the journal to `to`; with `syncFolder` its folder is forced to
// the disk after. A refused rename stops with 38; the errno of a refused
// sync (0 when none), which the run can no longer fail for.
int renameJournal(SystemDoor& door, const std::string& path, const std::string& to, bool syncFolder);
// Removes the file at `path` when there is one, and forces its folder to
// the disk; a refusal stops with 38.
void removeJournal(SystemDoor& door, const std::string& path);

}  // namespace tio
