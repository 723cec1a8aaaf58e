#pragma once
// The one door to the operating system for files, descriptors and locks.
// No other code of the converter calls the system for them or includes its
// file headers: every loop over EINTR and short transfers is here, once, and
// every call answers with one result type.
//
// A transfer that makes no progress is a refusal, never a retry: a write
// that takes 0 bytes fails with EIO, and so does a read that finds nothing
// before the end the file's length promises. A short result from a read
// means the file really ends there.
//
// The transfers, cutBack, fileIdentity and closeFile are async-signal-safe:
// the signal handler hands records over through writeWhole.
//
// A test build (os/systemfaults.h) can make any one call of the door
// fail; the production build has no such hook.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/channels.h"

namespace tio {

// What one call of the door did: the bytes it moved (or the descriptor it
// opened, the offset it reached, the length it found) and the errno of its
// refusal, 0 when it was not refused.
struct SystemResult {
  int64_t value;
  int error;
  bool refused() const { return error != 0; }
};

enum class OpenMode {
  Read,          // an existing file, for reading
  ReadWrite,     // an existing file, for reading and writing
  Write,         // an existing file, for writing only (a FIFO's writing end)
  ReadOwn,       // an existing file for reading, never through a symbolic link, never
                 // waiting (a FIFO or a device opens at once and is judged by its identity)
  CreateOwn,     // a new file for writing (never one that exists, never a link)
};

// Opens path. Units are opened without waiting (a FIFO with no partner does
// not hang the open) and then set to blocking transfers; a refusal to read
// or set the descriptor's flags refuses the open (the descriptor closed).
// value: the descriptor.
SystemResult openFile(const std::string& path, OpenMode mode, int channel);
// Closes fd; the descriptor is gone whatever the answer (EINTR included).
SystemResult closeFile(int fd);

// Up to `length` bytes at `offset` (without moving the descriptor's
// position): value is short only where the file ends. A refusal after some
// bytes arrived still refuses (value then says how many did).
SystemResult readAt(int fd, int64_t offset, void* dest, size_t length);
// The same at the descriptor's position, which it moves: for pipes too.
SystemResult readNext(int fd, void* dest, size_t length);

// Writes bytes[0, length) at the descriptor's position, which is `start`
// (-1: unknown, as for a pipe). When the system refuses part-way and the
// file ends where the written bytes end, they are cut off again, so an
// appended file never ends in a piece of this write; value says what stays
// written (0 after a cut-back, the piece when the cut-back was refused).
SystemResult writeWhole(int fd, int64_t start, const void* bytes, size_t length);
// Cuts the file at `end` and positions there.
SystemResult cutBack(int fd, int64_t end);

// Positions fd at `offset` from its start; value: the offset reached.
SystemResult positionAt(int fd, int64_t offset);
// Positions fd at its end; value: the offset reached.
SystemResult positionAtEnd(int fd);
// The position of fd; ESPIPE for a pipe, a socket or a terminal.
SystemResult positionOf(int fd);

// What a descriptor's file is, and how long.
struct FileIdentity {
  int error;        // errno of a refused fstat; then nothing else is known
  bool regular;     // a regular file
  bool fifo;        // a pipe or FIFO
  bool socket;
  bool characterDevice;
  uint64_t device;
  uint64_t inode;
  int64_t length;   // bytes in a regular file, 0 otherwise
  uint32_t owner;   // user id of the file's owner
  uint32_t mode;    // permission bits (07777)
  int64_t modifiedNs;  // last change of the contents, ns since the epoch
  int64_t changedNs;   // last change of the contents or of the inode (never set by hand)
  bool sameFileAs(const FileIdentity& other) const {
    return error == 0 && other.error == 0 && device == other.device && inode == other.inode;
  }
};
FileIdentity fileIdentity(int fd);
bool isTerminal(int fd);
// Whether fd is an open descriptor.
bool descriptorIsOpen(int fd);
// Makes `to` a second descriptor of `from`'s file and closes `from`.
void moveDescriptor(int from, int to);

enum class LockKind {
  // A shared lock of one byte at `start` for this process (units that many
  // runs read).
  SharedByte,
  // The whole file for this open file: reading or writing.
  ReadWhole,
  WriteWhole,
};
// Takes the lock without waiting; EACCES or EAGAIN when another holds it.
SystemResult lockFile(int fd, LockKind kind, int64_t start);
// Who holds a lock that conflicts with `kind` on fd's file, for a message
// after lockFile was refused: the pid of a process lock, -1 for a lock of an
// open file (which names no process), 0 when nothing conflicts any more or
// the system will not say.
int64_t lockHolder(int fd, LockKind kind, int64_t start);

// Forces fd's data to the disk.
SystemResult syncData(int fd);
// Forces the folder that holds `path` (its names: a file made, renamed or
// removed there) to the disk. A file system that cannot sync a folder
// (EINVAL) is taken as having done it.
SystemResult syncFolderOf(const std::string& path, int channel);
// Removes path (a name, never what a symbolic link names).
SystemResult removeFile(const std::string& path, int channel);
// Gives the file `from` the name `to` in one step, replacing what `to` named.
SystemResult renameFile(const std::string& from, const std::string& to, int channel);

// The path with every symbolic link and "." or ".." resolved; nothing
// (empty) when some part of it does not exist.
std::string realPath(const std::string& path);
// The run's effective user id.
uint32_t effectiveUser();

// The working directory in full, however long; empty when the system cannot
// name it (after the directory was removed).
std::string workingDirectory();

}  // namespace tio
