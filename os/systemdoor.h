#pragma once
// The one door to the operating system: every file, descriptor and lock,
// the environment, the clock, the processor count and the memory of the
// level tables. No other code of the converter or its tools calls the
// system for them or includes its headers: every loop over EINTR and short
// transfers is here, once, and every call answers with one result type.
// Each program's main makes one door and lends it, by reference, to the
// steps and units that use it; a unit file keeps the door it was opened
// through.
//
// A transfer that makes no progress is a refusal, never a retry: a write
// that takes 0 bytes fails with EIO, and so does a read that finds nothing
// before the end the file's length promises. A short result from a read
// means the file really ends there.
//
// The transfers, cutBack, fileIdentity and closeFile are async-signal-safe:
// the signal handler hands records over through writeWhole. They allocate
// nothing.
//
// Every system call of a file, descriptor or lock first asks the door's
// hook (meet, below) what it meets: this door meets nothing and calls the
// system. A fault door (os/faultdoor.h) overrides the hook to refuse, cut
// short or interrupt a chosen call; the loops around the calls are the same
// code in both, so a fault takes the road a real one would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  CreateOrEmpty, // a file for writing, made when missing, emptied when it exists
  CreateOrKeep,  // a file for writing, made when missing, kept as it is when it exists
};

// What identifies a descriptor's file, and how long it is.
struct FileIdentity {
  int error;        // errno of a refused fstat; then nothing else is known
  bool regular;     // a regular file
  bool fifo;        // a pipe or FIFO
  bool socket;
  bool characterDevice;
  bool folder;
  uint64_t device;
  uint64_t inode;
  int64_t length;   // bytes in a regular file, 0 otherwise
  uint32_t owner;   // user id of the file's owner
  uint32_t mode;    // permission bits (07777)
  int64_t modifiedNs;  // last change of the contents, ns since the epoch
  int64_t changedNs;   // last change of the contents or of the inode (never set by hand)
  uint64_t links;      // names (hard links) the file has
  bool sameFileAs(const FileIdentity& other) const {
    return error == 0 && other.error == 0 && device == other.device && inode == other.inode;
  }
};

enum class LockKind {
  // A shared lock of one byte at `start` for this process (units that many
  // runs read).
  SharedByte,
  // The whole file for this open file: reading or writing.
  ReadWhole,
  WriteWhole,
};

// The system calls the hook is asked about, by kind.
enum class SystemCall {
  Open, Read, ReadAt, Write, Length, Position, Truncate, Lock, Close, Sync, Unlink, Flags, Rename, Count
};

enum class FaultKind { None, Refuse, Short, Zero, Interrupt };

// What a call meets: nothing (the system is called), a refusal with
// `error`, a transfer cut to `length` bytes (at least one, fewer than
// asked), a transfer of nothing, or an interruption (EINTR) before it starts.
struct Fault {
  FaultKind kind = FaultKind::None;
  int error = 0;
  size_t length = 0;
};

// One call as the hook sees it: its kind, the channel it is made for (a
// unit number, or one of os/channels.h), for a transfer the file offset it
// starts at (-1 when unknown: a pipe, or a position not kept) and the bytes
// it asks for (a cut: offset is the length it cuts to), the descriptor it
// is made on (-1 for a call by path), the path of an open, removal, rename
// (from; otherPath: to) or cut by path, and the bytes a write takes.
struct CallSite {
  SystemCall call;
  int channel;
  int64_t offset = -1;
  size_t length = 0;
  int fd = -1;
  const char* path = nullptr;
  const char* otherPath = nullptr;
  const void* data = nullptr;
};

// A set of signal numbers (1 to 127), kept without the system's type so
// that the code above the door needs none of its headers.
struct SignalSet {
  uint64_t bits[2] = {0, 0};
  void add(int signalNumber) { bits[signalNumber / 64] |= uint64_t{1} << (signalNumber % 64); }
  bool has(int signalNumber) const { return (bits[signalNumber / 64] >> (signalNumber % 64) & 1) != 0; }
};

// A thread, as the door names it for passing a signal on to it.
using ThreadName = unsigned long;

class SystemDoor {
 public:
  SystemDoor() = default;
  virtual ~SystemDoor() = default;
  SystemDoor(const SystemDoor&) = delete;
  SystemDoor& operator=(const SystemDoor&) = delete;

  // ---- Files, descriptors and locks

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
  // Where the file's data (value) continues at or after `from`, past any
  // hole of a sparse file: ENXIO when only holes follow. And where the next
  // hole begins (the file's end counts as one). Neither moves the position
  // as any later call depends on: they are for copying a file's data alone.
  SystemResult nextDataAt(int fd, int64_t from);
  SystemResult nextHoleAt(int fd, int64_t from);

  // What a descriptor's file is, and how long.
  FileIdentity fileIdentity(int fd);
  bool isTerminal(int fd);
  // Whether fd is an open descriptor.
  bool descriptorIsOpen(int fd);
  // Makes `to` a second descriptor of `from`'s file and closes `from`.
  void moveDescriptor(int from, int to);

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
  std::string realPath(const std::string& path) const;
  // The run's effective user id.
  uint32_t effectiveUser() const;

  // The working directory in full, however long; empty when the system cannot
  // name it (after the directory was removed).
  std::string workingDirectory() const;

  // ---- Paths, for the tools

  // What the file at `path` is; a symbolic link at its end is followed, or
  // with `followLink` false judged itself.
  FileIdentity pathIdentity(const std::string& path, bool followLink) const;
  // Makes the folder `path` (mode 0755); EEXIST when a file of that name is
  // there.
  SystemResult makeFolder(const std::string& path);
  // Cuts the file at `path` to `length` bytes.
  SystemResult cutFileAt(const std::string& path, int64_t length);
  // Makes `path` the working directory.
  SystemResult changeFolder(const std::string& path);

  // ---- The process

  // The value of the environment variable `name`; null when unset. A
  // test's door may show an environment of its own.
  virtual const char* environmentValue(const char* name) const;
  // Every entry "NAME=value" of the environment, ending with a null.
  const char* const* environmentEntries() const;
  // Seconds since some fixed moment, never going back (CLOCK_MONOTONIC).
  virtual double monotonicSeconds() const;
  // The processors this process may run on (its affinity mask, which batch
  // systems and taskset narrow), at least 1.
  unsigned usableProcessors() const;
  // Runs the program argv[0] (looked for on PATH) with the arguments that
  // follow, its standard input and output /dev/null (its standard error
  // this process's), and waits for it; value: its
  // exit status, or 128 + the signal that ended it. ENOENT when no such
  // program is found.
  SystemResult runProgram(const std::vector<std::string>& argv) const;

  // ---- Signals and threads (os/systemsignals.cpp): the process's, not a
  // door's, so static, and never faulted: the signal handler calls them
  // whether a run is there or not. All but handleSignal and
  // holdSignalsWhile are async-signal-safe.

  // The signals of the real-time range, SIGRTMIN to SIGRTMAX.
  static int firstRealTimeSignal();
  static int lastRealTimeSignal();
  // `signalNumber` ignored from now on.
  static void ignoreSignal(int signalNumber);
  // Whether the process was started with `signalNumber` ignored (nohup).
  static bool signalIgnored(int signalNumber);
  // `handler` takes `signalNumber`, with the signals of `heldWhileHandling`
  // held while it runs.
  static void handleSignal(int signalNumber, void (*handler)(int), const SignalSet& heldWhileHandling);
  // The signals of `signals` held for the calling thread: they wait.
  static void holdSignals(const SignalSet& signals);
  // Ends the process by `signalNumber` as its default action would: the
  // action set back, the signal raised and let through.
  static void endBySignal(int signalNumber);
  // Runs `start` with every signal but those of `kept` held, so that the
  // threads it starts are born holding them; the mask is as before after it.
  template <typename Start>
  static void holdSignalsWhile(const SignalSet& kept, Start start) {
    const SignalSet before = holdAllSignalsBut(kept);
    start();
    restoreHeldSignals(before);
  }
  static ThreadName currentThread();
  // Sends `signalNumber` to the thread `thread` of this process.
  static void passSignal(ThreadName thread, int signalNumber);

  // ---- Memory

  // Zeroed memory of at least `length` bytes that starts on a 2 MiB
  // boundary, advised 2 MiB pages (os/systemmemory.cpp). Like static storage,
  // its pages are mapped only when first touched, so a part never read or
  // written costs no memory. Throws std::bad_alloc when the system gives none.
  void* allocateHugePageMemory(size_t length);
  // Gives back memory of allocateHugePageMemory(length); nothing for nullptr.
  void releaseHugePageMemory(void* data, size_t length);
  // The first `length` bytes (more than 0) of fd's file, mapped for
  // reading; null, errno set, when the system will not map them.
  const unsigned char* mapForReading(int fd, size_t length);
  void unmap(const unsigned char* data, size_t length);
  // Gives back the mapped pages below `offset` (whole pages only); read
  // again, they come back from the file. Only advice.
  void releaseMappedBelow(const unsigned char* data, size_t offset);

 protected:
  // What the call at `site` meets, asked before each system call of a
  // file, descriptor or lock (each turn of a loop over short transfers is
  // one). Async-signal-safe, allocation-free. This door: nothing.
  virtual Fault meet(const CallSite& site);
  // A call of `site` that the system made and did not refuse: `result` is
  // what it answered (the descriptor opened, the bytes written, 0). Called
  // after every such call, async-signal-safe. This door: nothing.
  virtual void noteMade(const CallSite& site, int64_t result);
  // The channel a descriptor was opened for, as meet() names calls by it.
  virtual int channelOf(int fd) const;
  // A descriptor opened for `channel`, and one about to be closed.
  virtual void noteOpened(int fd, int channel);
  virtual void noteClosing(int fd);

 private:
  template <typename Perform>
  auto callOnce(const CallSite& site, Perform perform) -> decltype(perform());
  template <typename Perform>
  auto callUntilDone(const CallSite& site, Perform perform) -> decltype(perform());
  template <typename Perform>
  long transferOnce(SystemCall call, int fd, int64_t offset, size_t length, const void* data, Perform perform);
  int endOfFileCheck(int fd, int64_t offset);
  // The calling thread's mask with every signal but `kept` held; the mask
  // before, for restoreHeldSignals.
  static SignalSet holdAllSignalsBut(const SignalSet& kept);
  static void restoreHeldSignals(const SignalSet& held);
};

}  // namespace tio
