// Preloaded into tioconv by tests (LD_PRELOAD), for what can happen while a
// run closes its files:
// - closing the file named by TIOCONV_FAIL_CLOSE_FILE releases the
//   descriptor, as Linux always does, and then reports EIO, as a network
//   file system does when data written earlier could not be stored;
// - closing the file named by TIOCONV_SIGNAL_CLOSE_FILE first sends the
//   process the signal numbered by TIOCONV_SIGNAL_CLOSE_NUMBER (SIGINT when
//   unset), as a scheduler's signal arriving during the closes would.
// Every other close goes on to the C library unchanged.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using CloseFunction = int (*)(int);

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
