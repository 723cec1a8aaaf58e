#include "tools/dumpsetnlines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "tools/dumpguard.h"
#include "units/framefile.h"
#include "units/unitframes.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

// A whole control record at the start of the file, by the frame rule of
// unit 93, checked before anything is written.
void requireControlRecord(int fd, const std::string& path) {
  struct stat info;
  if (fstat(fd, &info) != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  const tio::FrameRule rule = tio::frameRuleOf(tio::UNIT_CONTROL);
  const tio::FrameWalk walk = tio::walkFrames(fd, static_cast<uint64_t>(info.st_size), rule);
  if (walk.records > 0) return;
  if (walk.error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(walk.error));
  throw std::runtime_error(path + ": not a control record (" +
                           (walk.damaged ? tio::frameDamageText(walk.damage, 0, rule) : std::string("an empty file")) +
                           ")");
}

}  // namespace

void setControlCount(const std::string& path, int32_t nlines) {
  // The errors of a file that cannot be opened for writing as they were
  // before the file was locked like a run's.
  const int probe = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (probe < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  close(probe);
  // Locked as a run locks unit 93, from the check to the close.
  tio::UnitFile control = openForMending(tio::UNIT_CONTROL, path);
  const int fd = control.descriptor();
  const off_t at = static_cast<off_t>(tio::FRAME_COUNT_LENGTH + tio::OFFSET_NLINES);
  unsigned char old[4];
  unsigned char now[4];
  tio::storeI32(now, nlines);
  requireControlRecord(fd, path);
  if (pread(fd, old, sizeof old, at) != static_cast<ssize_t>(sizeof old) ||
      pwrite(fd, now, sizeof now, at) != static_cast<ssize_t>(sizeof now)) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  control.close();
  std::printf("%s: NLINES %d set to %d\n", path.c_str(), tio::loadI32(old), nlines);
}

}  // namespace tiodump
