// Preloaded into tioconv by tests (LD_PRELOAD), for what can happen while a
// run closes its files:
// - closing the file named by TIOCONV_FAIL_CLOSE_FILE releases the
//   descriptor, as Linux always does, and then reports EIO, as a network
//   file system does when data written earlier could not be stored;
// - closing the file named by TIOCONV_SIGNAL_CLOSE_FILE first sends the
//   process the signal numbered by TIOCONV_SIGNAL_CLOSE_NUMBER (SIGINT when
//   unset), as a scheduler's signal arriving during the closes would.
// - the first write to the file named by TIOCONV_SHORT_WRITE_FILE takes only
//   TIOCONV_SHORT_WRITE_BYTES bytes, and every later one is refused with EIO,
//   as a disk that fails part-way through a record does.
// Every other close and write goes on to the C library unchanged.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using CloseFunction = int (*)(int);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

// A file named by an environment variable, by device and inode.
struct Target {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Target targetNamedBy(const char* variable) {
  Target result;
  const char* file = std::getenv(variable);
  struct stat info;
  if (file == nullptr || stat(file, &info) != 0) return result;
  result.armed = true;
  result.device = info.st_dev;
  result.inode = info.st_ino;
  return result;
}

bool isTarget(const Target& t, int fd) {
  struct stat info;
  return t.armed && fstat(fd, &info) == 0 && info.st_dev == t.device && info.st_ino == t.inode;
}

const Target& failing() {
  static const Target t = targetNamedBy("TIOCONV_FAIL_CLOSE_FILE");
  return t;
}

const Target& signalling() {
  static const Target t = targetNamedBy("TIOCONV_SIGNAL_CLOSE_FILE");
  return t;
}

const Target& shortWriting() {
  static const Target t = targetNamedBy("TIOCONV_SHORT_WRITE_FILE");
  return t;
}

int signalToSend() {
  const char* number = std::getenv("TIOCONV_SIGNAL_CLOSE_NUMBER");
  return number != nullptr ? std::atoi(number) : SIGINT;
}

}  // namespace

extern "C" int close(int fd) {
  if (isTarget(signalling(), fd)) raise(signalToSend());
  const bool fail = isTarget(failing(), fd);
  const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  const int result = next(fd);
  if (result == 0 && fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t length) {
  static bool firstDone = false;
  const auto next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  if (!isTarget(shortWriting(), fd)) return next(fd, bytes, length);
  if (firstDone) {
    errno = EIO;
    return -1;
  }
  firstDone = true;
  const char* taken = std::getenv("TIOCONV_SHORT_WRITE_BYTES");
  const size_t most = taken != nullptr ? static_cast<size_t>(std::atol(taken)) : 0;
  return next(fd, bytes, length < most ? length : most);
}
