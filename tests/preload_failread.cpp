// Preloaded into tioconv by tests (LD_PRELOAD): a positioned read of the file
// named by TIOCONV_FAIL_READ_FILE at or beyond byte TIOCONV_FAIL_READ_AT (and
// before byte TIOCONV_FAIL_READ_UNTIL, when it is set) fails with EIO, as it
// would on a damaged disk or a lost network file system; one that starts
// before the damaged bytes and reaches them takes the bytes before them
// only, as the disk's would. Every other read goes on to the C library
// unchanged.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

struct Target {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t failAt = 0;
  off_t failUntil = 0;  // 0: to the end of every file
};

const Target& target() {
  static const Target t = [] {
    Target result;
    const char* file = std::getenv("TIOCONV_FAIL_READ_FILE");
    const char* at = std::getenv("TIOCONV_FAIL_READ_AT");
    struct stat info;
    if (file == nullptr || at == nullptr || stat(file, &info) != 0) return result;
    result.armed = true;
    result.device = info.st_dev;
    result.inode = info.st_ino;
    result.failAt = static_cast<off_t>(std::strtoll(at, nullptr, 10));
    const char* until = std::getenv("TIOCONV_FAIL_READ_UNTIL");
    if (until != nullptr) result.failUntil = static_cast<off_t>(std::strtoll(until, nullptr, 10));
    return result;
  }();
  return t;
}

bool isTarget(int fd) {
  const Target& t = target();
  if (!t.armed) return false;
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == t.device && info.st_ino == t.inode;
}

ssize_t positionedRead(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  if (isTarget(fd)) {
    const off_t failAt = target().failAt;
    const off_t failUntil = target().failUntil;
    if (offset >= failAt && (failUntil == 0 || offset < failUntil)) {
      errno = EIO;
      return -1;
    }
    if (offset < failAt && static_cast<off_t>(count) > failAt - offset) count = static_cast<size_t>(failAt - offset);
  }
  const auto next = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, name));
  return next(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return positionedRead("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return positionedRead("pread64", fd, buffer, count, offset);
}
