// Preloaded into tioconv by tests (LD_PRELOAD): closing the file named by
// TIOCONV_SIGNAL_CLOSE_FILE first sends the process the signal numbered by
// TIOCONV_SIGNAL_CLOSE_NUMBER, as a scheduler's signal arriving while the
// run closes its files would. Every close then goes on to the C library.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using CloseFunction = int (*)(int);

struct Target {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  int signalNumber = SIGINT;
};

const Target& target() {
  static const Target t = [] {
    Target result;
    const char* file = std::getenv("TIOCONV_SIGNAL_CLOSE_FILE");
    const char* number = std::getenv("TIOCONV_SIGNAL_CLOSE_NUMBER");
    struct stat info;
    if (file == nullptr || stat(file, &info) != 0) return result;
    result.armed = true;
    result.device = info.st_dev;
    result.inode = info.st_ino;
    if (number != nullptr) result.signalNumber = std::atoi(number);
    return result;
  }();
  return t;
}

bool isTarget(int fd) {
  const Target& t = target();
  struct stat info;
  return t.armed && fstat(fd, &info) == 0 && info.st_dev == t.device && info.st_ino == t.inode;
}

}  // namespace

extern "C" int close(int fd) {
  if (isTarget(fd)) raise(target().signalNumber);
  const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  return next(fd);
}
