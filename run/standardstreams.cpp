#include "run/standardstreams.h"

#include "os/systemfiles.h"

namespace tio {

namespace {

constexpr int LAST_STANDARD_DESCRIPTOR = 2;

// Read-only, so that a write meant for standard output or standard error is
// refused rather than silently swallowed.
int openPlaceholder() {
  SystemResult opened = openFile("/dev/null", OpenMode::Read, CHANNEL_OTHER);
  if (opened.refused()) opened = openFile("/", OpenMode::Read, CHANNEL_OTHER);
  return opened.refused() ? -1 : static_cast<int>(opened.value);
}

}  // namespace

void holdStandardDescriptors() {
  for (int fd = 0; fd <= LAST_STANDARD_DESCRIPTOR; ++fd) {
    if (descriptorIsOpen(fd)) continue;
    // open() returns the lowest free descriptor, which is fd itself as long
    // as the descriptors below it are held; anything else is moved there.
    const int placeholder = openPlaceholder();
    if (placeholder < 0) return;
    moveDescriptor(placeholder, fd);
  }
}

}  // namespace tio
