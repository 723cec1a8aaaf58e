// Preloaded into tioconv by tests (LD_PRELOAD): closing the file named by
// TIOCONV_FAIL_CLOSE_FILE releases the descriptor, as Linux always does, and
// then reports EIO, as a network file system does when data written earlier
// could not be stored. Every other close goes on to the C library unchanged.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using CloseFunction = int (*)(int);

struct Target {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
};

const Target& target() {
  static const Target t = [] {
    Target result;
    const char* file = std::getenv("TIOCONV_FAIL_CLOSE_FILE");
    struct stat info;
    if (file == nullptr || stat(file, &info) != 0) return result;
    result.armed = true;
    result.device = info.st_dev;
    result.inode = info.st_ino;
    return result;
  }();
  return t;
}

bool mustFail(int fd) {
  const Target& t = target();
  struct stat info;
  return t.armed && fstat(fd, &info) == 0 && info.st_dev == t.device && info.st_ino == t.inode;
}

}  // namespace

extern "C" int close(int fd) {
  const bool fail = mustFail(fd);
  const auto next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  const int result = next(fd);
  if (result == 0 && fail) {
    errno = EIO;
    return -1;
  }
  return result;
}
