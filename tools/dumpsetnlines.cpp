#include "tools/dumpsetnlines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "records/recordframe.h"

namespace tiodump {

namespace {

// The framed control record at the start of the file: the count, the data
// bytes the field needs, read whole before anything is written.
void requireControlRecord(int fd, const std::string& path) {
  unsigned char count[tio::FRAME_COUNT_LENGTH];
  if (pread(fd, count, sizeof count, 0) != static_cast<ssize_t>(sizeof count) ||
      tio::loadI32(count) < static_cast<int32_t>(tio::CONTROL_RECORD_LENGTH)) {
    throw std::runtime_error(path + ": not a control record (its first record has fewer than " +
                             std::to_string(tio::CONTROL_RECORD_LENGTH) + " data bytes)");
  }
}

}  // namespace

void setControlCount(const std::string& path, int32_t nlines) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const off_t at = static_cast<off_t>(tio::FRAME_COUNT_LENGTH + tio::OFFSET_NLINES);
  unsigned char old[4];
  unsigned char now[4];
  tio::storeI32(now, nlines);
  try {
    requireControlRecord(fd, path);
    if (pread(fd, old, sizeof old, at) != static_cast<ssize_t>(sizeof old) ||
        pwrite(fd, now, sizeof now, at) != static_cast<ssize_t>(sizeof now)) {
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::printf("%s: NLINES %d set to %d\n", path.c_str(), tio::loadI32(old), nlines);
}

}  // namespace tiodump
