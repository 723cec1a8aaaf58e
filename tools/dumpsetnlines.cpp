#include "tools/dumpsetnlines.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "tools/dumpguard.h"
#include "tools/dumplinks.h"
#include "tools/dumpoutput.h"
#include "units/framefile.h"
#include "units/unitframes.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

// A whole control record at the start of the file, by the frame rule of
// unit 93, checked before anything is written.
void requireControlRecord(const tio::UnitFile& control, const std::string& path) {
  const tio::FileIdentity identity = control.door().fileIdentity(control.descriptor());
  if (identity.error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(identity.error));
  const tio::FrameRule rule = tio::frameRuleOf(tio::UNIT_CONTROL);
  const tio::FrameWalk walk = tio::walkFrames(control.door(), control.descriptor(), static_cast<uint64_t>(identity.length), rule);
  if (walk.records > 0) return;
  if (walk.error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(walk.error));
  throw std::runtime_error(path + ": not a control record (" +
                           (walk.damaged ? tio::frameDamageText(walk.damage, 0, rule) : std::string("an empty file")) +
                           ")");
}

}  // namespace

void setControlCount(tio::SystemDoor& door, const std::string& path, int32_t nlines, bool linked) {
  // The errors of a file that cannot be opened for writing as they were
  // before the file was locked like a run's.
  const tio::SystemResult probe = door.openFile(path, tio::OpenMode::ReadWrite, tio::CHANNEL_OTHER);
  if (probe.refused()) throw std::runtime_error("cannot open " + path + ": " + std::strerror(probe.error));
  door.closeFile(static_cast<int>(probe.value));
  // Locked as a run locks unit 93, from the check to the close.
  tio::UnitFile control = openForMending(door, tio::UNIT_CONTROL, path);
  const int fd = control.descriptor();
  const int64_t at = static_cast<int64_t>(tio::FRAME_COUNT_LENGTH + tio::OFFSET_NLINES);
  unsigned char old[4];
  unsigned char now[4];
  tio::storeI32(now, nlines);
  requireControlRecord(control, path);
  requireOneName(door, path, fd, linked);
  const tio::SystemResult got = door.readAt(fd, at, old, sizeof old);
  if (got.refused() || got.value != static_cast<int64_t>(sizeof old)) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(got.refused() ? got.error : EIO));
  }
  // Over bytes the file holds: nothing to cut back on a refusal.
  const tio::SystemResult placed = door.positionAt(fd, at);
  const tio::SystemResult put = placed.refused() ? placed : door.writeWhole(fd, -1, now, sizeof now);
  if (put.refused()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(put.error));
  control.close();
  out(path + ": NLINES " + std::to_string(tio::loadI32(old)) + " set to " + std::to_string(nlines) + "\n");
}

}  // namespace tiodump
