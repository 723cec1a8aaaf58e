#include "run/standardstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tio {

namespace {

constexpr int LAST_STANDARD_DESCRIPTOR = 2;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Read-only, so that a write meant for standard output or standard error is
// refused rather than silently swallowed.
int openPlaceholder() {
  int fd = open("/dev/null", O_RDONLY | O_NOCTTY);
  if (fd < 0) fd = open("/", O_RDONLY | O_DIRECTORY);
  return fd;
}

}  // namespace

void holdStandardDescriptors() {
  for (int fd = 0; fd <= LAST_STANDARD_DESCRIPTOR; ++fd) {
    if (isOpen(fd)) continue;
    // open() returns the lowest free descriptor, which is fd itself as long
    // as the descriptors below it are held; anything else is moved there.
    const int placeholder = openPlaceholder();
    if (placeholder < 0) return;
    if (placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

}  // namespace tio
