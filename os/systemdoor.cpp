#include "os/systemdoor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>


namespace tio {

namespace {

SystemResult answer(int64_t result) { return result >= 0 ? SystemResult{result, 0} : SystemResult{0, errno}; }

FileIdentity identityRefused(int error) { return {error, false, false, false, false, false, 0, 0, 0, 0, 0, 0, 0, 0}; }

FileIdentity identityOf(const struct stat& info) {
  const bool regular = S_ISREG(info.st_mode);
  const auto nanoseconds = [](const struct timespec& at) {
    return static_cast<int64_t>(at.tv_sec) * 1000000000 + static_cast<int64_t>(at.tv_nsec);
  };
  return {0,
          regular,
          S_ISFIFO(info.st_mode),
          S_ISSOCK(info.st_mode),
          S_ISCHR(info.st_mode),
          S_ISDIR(info.st_mode),
          static_cast<uint64_t>(info.st_dev),
          static_cast<uint64_t>(info.st_ino),
          regular ? static_cast<int64_t>(info.st_size) : 0,
          static_cast<uint32_t>(info.st_uid),
          static_cast<uint32_t>(info.st_mode & 07777),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim),
          static_cast<uint64_t>(info.st_nlink)};
}

int accessFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read: return O_RDONLY | O_NONBLOCK;
    case OpenMode::ReadWrite: return O_RDWR | O_NONBLOCK;
    case OpenMode::Write: return O_WRONLY | O_NONBLOCK;
    case OpenMode::ReadOwn: return O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    case OpenMode::CreateOwn: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::CreateOrEmpty: return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::CreateOrKeep: return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

}  // namespace

// One call of the system, or the fault the hook puts in its place: -1 with
// errno set for a refusal or an interruption.
template <typename Perform>
auto SystemDoor::callOnce(const CallSite& site, Perform perform) -> decltype(perform()) {
  const Fault fault = meet(site);
  if (fault.kind == FaultKind::Refuse || fault.kind == FaultKind::Interrupt) {
    errno = fault.kind == FaultKind::Refuse ? fault.error : EINTR;
    return -1;
  }
  const auto result = perform();
  if (result >= 0) noteMade(site, result);
  return result;
}

// One transfer of up to `length` bytes at `offset` (-1: unknown), or the
// fault in its place; perform takes the length it may move, so that a
// short transfer can be injected.
template <typename Perform>
long SystemDoor::transferOnce(SystemCall call, int fd, int64_t offset, size_t length, const void* data,
                              Perform perform) {
  const CallSite site{.call = call, .channel = channelOf(fd), .offset = offset, .length = length, .fd = fd, .data = data};
  const Fault fault = meet(site);
  long moved = 0;
  switch (fault.kind) {
    case FaultKind::Refuse:
      errno = fault.error;
      return -1;
    case FaultKind::Interrupt:
      errno = EINTR;
      return -1;
    case FaultKind::Zero:
      return 0;
    case FaultKind::Short:
      moved = perform(fault.length > 0 && fault.length < length ? fault.length : length > 1 ? length / 2 : length);
      break;
    case FaultKind::None:
      moved = perform(length);
      break;
  }
  if (moved > 0) noteMade(site, moved);
  return moved;
}

// The same call again for as long as a signal interrupts it.
template <typename Perform>
auto SystemDoor::callUntilDone(const CallSite& site, Perform perform) -> decltype(perform()) {
  for (;;) {
    const auto result = callOnce(site, perform);
    if (result >= 0 || errno != EINTR) return result;
  }
}

// What a read that found nothing at `offset` means: 0 when the file ends
// there (or is no regular file, which has no length to promise more), EIO
// when its length says there are bytes, or the refusal of the check.
int SystemDoor::endOfFileCheck(int fd, int64_t offset) {
  const FileIdentity identity = fileIdentity(fd);
  if (identity.error != 0) return identity.error;
  return identity.regular && identity.length > offset ? EIO : 0;
}

Fault SystemDoor::meet(const CallSite&) { return {}; }
void SystemDoor::noteMade(const CallSite&, int64_t) {}
int SystemDoor::channelOf(int) const { return CHANNEL_OTHER; }
void SystemDoor::noteOpened(int, int) {}
void SystemDoor::noteClosing(int) {}

SystemResult SystemDoor::openFile(const std::string& path, OpenMode mode, int channel) {
  const int flags = accessFlags(mode) | O_NOCTTY | O_CLOEXEC;
  const int fd = callUntilDone({.call = SystemCall::Open, .channel = channel, .path = path.c_str()},
                               [&] { return open(path.c_str(), flags, 0644); });
  if (fd < 0) return {0, errno};
  noteOpened(fd, channel);
  // O_NONBLOCK only kept a FIFO from hanging the open. A descriptor whose
  // flags cannot be read or set would leave transfers that return at once
  // with nothing: the open is refused instead.
  if ((flags & O_NONBLOCK) != 0) {
    const CallSite flagsSite{.call = SystemCall::Flags, .channel = channel, .fd = fd};
    const int now = callUntilDone(flagsSite, [&] { return fcntl(fd, F_GETFL); });
    const int set = now < 0 ? -1 : callUntilDone(flagsSite, [&] { return fcntl(fd, F_SETFL, now & ~O_NONBLOCK); });
    if (set < 0) {
      const int error = errno;
      closeFile(fd);
      return {0, error};
    }
  }
  return {fd, 0};
}

SystemResult SystemDoor::closeFile(int fd) {
  const Fault fault = meet({.call = SystemCall::Close, .channel = channelOf(fd), .fd = fd});
  noteClosing(fd);
  // The descriptor is released whatever close answers; EINTR means the
  // close went on all the same.
  const int result = close(fd);
  if (fault.kind == FaultKind::Refuse) return {0, fault.error};
  return result == 0 || errno == EINTR ? SystemResult{0, 0} : SystemResult{0, errno};
}

SystemResult SystemDoor::readAt(int fd, int64_t offset, void* dest, size_t length) {
  auto* bytes = static_cast<unsigned char*>(dest);
  size_t done = 0;
  while (done < length) {
    const int64_t at = offset + static_cast<int64_t>(done);
    const long got = transferOnce(SystemCall::ReadAt, fd, at, length - done, nullptr, [&](size_t wanted) {
      return pread(fd, bytes + done, wanted, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {static_cast<int64_t>(done), errno};
    if (got == 0) return {static_cast<int64_t>(done), endOfFileCheck(fd, offset + static_cast<int64_t>(done))};
    done += static_cast<size_t>(got);
  }
  return {static_cast<int64_t>(done), 0};
}

SystemResult SystemDoor::readNext(int fd, void* dest, size_t length) {
  auto* bytes = static_cast<unsigned char*>(dest);
  size_t done = 0;
  while (done < length) {
    const long got = transferOnce(SystemCall::Read, fd, -1, length - done, nullptr,
                                  [&](size_t wanted) { return read(fd, bytes + done, wanted); });
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {static_cast<int64_t>(done), errno};
    if (got == 0) {
      const SystemResult here = positionOf(fd);
      if (here.error == ESPIPE) return {static_cast<int64_t>(done), 0};  // a pipe ends where its writer stops
      if (here.refused()) return {static_cast<int64_t>(done), here.error};
      return {static_cast<int64_t>(done), endOfFileCheck(fd, here.value)};
    }
    done += static_cast<size_t>(got);
  }
  return {static_cast<int64_t>(done), 0};
}

SystemResult SystemDoor::writeWhole(int fd, int64_t start, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  // This door itself meets nothing: one plain write, which nearly always
  // takes every byte, before the loop. A subclass's hook is asked for every
  // call, this first one too.
  if (typeid(*this) == typeid(SystemDoor) && length > 0) {
    const long put = write(fd, bytes, length);
    if (put == static_cast<long>(length)) return {put, 0};
    if (put == 0) return {0, EIO};  // as the loop below takes it
    if (put > 0) done = static_cast<size_t>(put);
    if (put < 0 && errno != EINTR) return {0, errno};
  }
  while (done < length) {
    const int64_t at = start >= 0 ? start + static_cast<int64_t>(done) : -1;
    const long put = transferOnce(SystemCall::Write, fd, at, length - done, bytes + done,
                                  [&](size_t wanted) { return write(fd, bytes + done, wanted); });
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again: a refusal.
    const int error = put < 0 ? errno : EIO;
    // Only bytes that were appended are cut off again: the control
    // record's rewrite goes over bytes that must not be cut with it.
    if (done > 0 && start >= 0) {
      const int64_t reached = start + static_cast<int64_t>(done);
      const FileIdentity identity = fileIdentity(fd);
      if (identity.error == 0 && identity.length <= reached && !cutBack(fd, start).refused()) done = 0;
    }
    return {static_cast<int64_t>(done), error};
  }
  return {static_cast<int64_t>(done), 0};
}

SystemResult SystemDoor::cutBack(int fd, int64_t end) {
  const int channel = channelOf(fd);
  const CallSite site{.call = SystemCall::Truncate, .channel = channel, .offset = end, .fd = fd};
  if (callUntilDone(site, [&] { return ftruncate(fd, static_cast<off_t>(end)); }) != 0) {
    return {0, errno};
  }
  return positionAt(fd, end);
}

SystemResult SystemDoor::positionAt(int fd, int64_t offset) {
  return answer(callUntilDone({.call = SystemCall::Position, .channel = channelOf(fd), .fd = fd},
                              [&] { return lseek(fd, static_cast<off_t>(offset), SEEK_SET); }));
}

SystemResult SystemDoor::nextDataAt(int fd, int64_t from) {
  return answer(callUntilDone({.call = SystemCall::Position, .channel = channelOf(fd), .fd = fd},
                              [&] { return lseek(fd, static_cast<off_t>(from), SEEK_DATA); }));
}

SystemResult SystemDoor::nextHoleAt(int fd, int64_t from) {
  return answer(callUntilDone({.call = SystemCall::Position, .channel = channelOf(fd), .fd = fd},
                              [&] { return lseek(fd, static_cast<off_t>(from), SEEK_HOLE); }));
}

SystemResult SystemDoor::positionAtEnd(int fd) {
  return answer(callUntilDone({.call = SystemCall::Position, .channel = channelOf(fd), .fd = fd},
                              [&] { return lseek(fd, 0, SEEK_END); }));
}

SystemResult SystemDoor::positionOf(int fd) {
  return answer(callUntilDone({.call = SystemCall::Position, .channel = channelOf(fd), .fd = fd},
                              [&] { return lseek(fd, 0, SEEK_CUR); }));
}

FileIdentity SystemDoor::fileIdentity(int fd) {
  struct stat info;
  if (callUntilDone({.call = SystemCall::Length, .channel = channelOf(fd), .fd = fd},
                    [&] { return fstat(fd, &info); }) != 0) {
    return identityRefused(errno);
  }
  return identityOf(info);
}

FileIdentity SystemDoor::pathIdentity(const std::string& path, bool followLink) const {
  struct stat info;
  const int got = followLink ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  return got == 0 ? identityOf(info) : identityRefused(errno);
}

SystemResult SystemDoor::changeFolder(const std::string& path) { return answer(chdir(path.c_str())); }

SystemResult SystemDoor::makeFolder(const std::string& path) { return answer(mkdir(path.c_str(), 0755)); }

SystemResult SystemDoor::cutFileAt(const std::string& path, int64_t length) {
  return answer(callUntilDone({.call = SystemCall::Truncate, .channel = CHANNEL_OTHER, .offset = length, .path = path.c_str()},
                              [&] { return truncate(path.c_str(), static_cast<off_t>(length)); }));
}

bool SystemDoor::isTerminal(int fd) { return isatty(fd) == 1; }

bool SystemDoor::descriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void SystemDoor::moveDescriptor(int from, int to) {
  if (from == to) return;
  dup2(from, to);
  close(from);
}

namespace {

struct flock lockOf(LockKind kind, int64_t start) {
  struct flock lock {};
  lock.l_type = kind == LockKind::WriteWhole ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kind == LockKind::SharedByte ? static_cast<off_t>(start) : 0;
  lock.l_len = kind == LockKind::SharedByte ? 1 : 0;  // 0: to the end of the file, however long it grows
  return lock;
}

}  // namespace

SystemResult SystemDoor::lockFile(int fd, LockKind kind, int64_t start) {
  struct flock lock = lockOf(kind, start);
  // A process lock for the shared byte; the others belong to the open file,
  // so that no other descriptor's close can drop them.
  const int command = kind == LockKind::SharedByte ? F_SETLK : F_OFD_SETLK;
  return answer(callUntilDone({.call = SystemCall::Lock, .channel = channelOf(fd), .fd = fd},
                              [&] { return fcntl(fd, command, &lock); }));
}

// F_OFD_GETLK reports process locks with their pid and locks of open files
// with -1. A query only, never one of the run's own steps: no fault is put
// in its place.
int64_t SystemDoor::lockHolder(int fd, LockKind kind, int64_t start) {
  struct flock lock = lockOf(kind, start);
  lock.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return 0;
  return lock.l_pid;
}

SystemResult SystemDoor::syncData(int fd) {
  return answer(callUntilDone({.call = SystemCall::Sync, .channel = channelOf(fd), .fd = fd},
                              [&] { return fdatasync(fd); }));
}

SystemResult SystemDoor::syncFolderOf(const std::string& path, int channel) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = callUntilDone({.call = SystemCall::Open, .channel = channel, .path = folder.c_str()},
                               [&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return {0, errno};
  noteOpened(fd, channel);
  const int synced = callUntilDone({.call = SystemCall::Sync, .channel = channel, .fd = fd}, [&] { return fsync(fd); });
  const int error = synced == 0 || errno == EINVAL ? 0 : errno;
  closeFile(fd);
  return {0, error};
}

SystemResult SystemDoor::removeFile(const std::string& path, int channel) {
  return answer(callUntilDone({.call = SystemCall::Unlink, .channel = channel, .path = path.c_str()},
                              [&] { return unlink(path.c_str()); }));
}

SystemResult SystemDoor::renameFile(const std::string& from, const std::string& to, int channel) {
  return answer(callUntilDone({.call = SystemCall::Rename, .channel = channel, .path = from.c_str(), .otherPath = to.c_str()},
                              [&] { return rename(from.c_str(), to.c_str()); }));
}

std::string SystemDoor::realPath(const std::string& path) const {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string real = resolved;
  std::free(resolved);
  return real;
}

uint32_t SystemDoor::effectiveUser() const { return static_cast<uint32_t>(geteuid()); }

std::string SystemDoor::workingDirectory() const {
  char* name = getcwd(nullptr, 0);
  if (name == nullptr) return std::string();
  std::string directory = name;
  std::free(name);
  return directory;
}

}  // namespace tio
