// Preloaded into tioconv by tests (LD_PRELOAD), for a second signal that
// arrives while records are being handed over: the first write to the file
// named by TIOCONV_SIGNAL_WRITE_FILE once it holds TIOCONV_SIGNAL_WRITE_AT
// bytes or more first sends the process the signal numbered by
// TIOCONV_SIGNAL_WRITE_FIRST, then writes the first half of its bytes, sends
// the signal numbered by TIOCONV_SIGNAL_WRITE_SECOND and writes the rest,
// returning the whole count. A process that the second signal ends leaves
// that half in the file. Every other write goes on to the C library
// unchanged.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

struct Target {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t from = 0;
  int first = 0;
  int second = 0;
};

int numberIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::atoi(value) : 0;
}

Target& target() {
  static Target t = [] {
    Target result;
    const char* file = std::getenv("TIOCONV_SIGNAL_WRITE_FILE");
    struct stat info;
    if (file == nullptr || stat(file, &info) != 0) return result;
    result.armed = true;
    result.device = info.st_dev;
    result.inode = info.st_ino;
    result.from = numberIn("TIOCONV_SIGNAL_WRITE_AT");
    result.first = numberIn("TIOCONV_SIGNAL_WRITE_FIRST");
    result.second = numberIn("TIOCONV_SIGNAL_WRITE_SECOND");
    return result;
  }();
  return t;
}

bool fires(int fd) {
  Target& t = target();
  struct stat info;
  if (!t.armed || fstat(fd, &info) != 0 || info.st_dev != t.device || info.st_ino != t.inode) return false;
  if (info.st_size < t.from) return false;
  t.armed = false;
  return true;
}

WriteFunction next() { return reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write")); }

// The whole of bytes[0 .. count), as one write would; the count written.
ssize_t writeAll(int fd, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = next()(fd, bytes + done, count - done);
    if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : put;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (count < 2 || !fires(fd)) return next()(fd, buffer, count);
  const Target& t = target();
  const char* bytes = static_cast<const char*>(buffer);
  const size_t half = count / 2;
  raise(t.first);
  const ssize_t put = writeAll(fd, bytes, half);
  if (put < static_cast<ssize_t>(half)) return put;
  raise(t.second);
  const ssize_t rest = writeAll(fd, bytes + half, count - half);
  return rest < 0 ? put : put + rest;
}
