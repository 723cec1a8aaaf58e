#include "console/standardstreams.h"

#include "os/systemdoor.h"

namespace tio {

namespace {

constexpr int LAST_STANDARD_DESCRIPTOR = 2;

// Read-only, so that a write meant for standard output or standard error is
// refused rather than silently swallowed.
int openPlaceholder(SystemDoor& door) {
  SystemResult opened = door.openFile("/dev/null", OpenMode::Read, CHANNEL_OTHER);
  if (opened.refused()) opened = door.openFile("/", OpenMode::Read, CHANNEL_OTHER);
  return opened.refused() ? -1 : static_cast<int>(opened.value);
}

}  // namespace

void holdStandardDescriptors(SystemDoor& door) {
  for (int fd = 0; fd <= LAST_STANDARD_DESCRIPTOR; ++fd) {
    if (door.descriptorIsOpen(fd)) continue;
    // open() returns the lowest free descriptor, which is fd itself as long
    // as the descriptors below it are held; anything else is moved there.
    const int placeholder = openPlaceholder(door);
    if (placeholder < 0) return;
    door.moveDescriptor(placeholder, fd);
  }
}

}  // namespace tio
