// The control record of one's own window: a template's record with the
// window, grid and switches a user gives, checked as tioconv checks it.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "records/controlrecord.h"
#include "records/framewalk.h"
#include "records/littleendian.h"
#include "tables/portablemath.h"
#include "tools/tiogen.h"
#include "tools/tiogen_hold.h"
#include "tools/tiogen_parts.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/framefile.h"
#include "units/unitframes.h"
#include "units/unittable.h"

namespace tiogen {

namespace {

[[noreturn]] void refused(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

std::vector<unsigned char> wholeFile(tio::SystemDoor& door, const std::string& path) {
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
  if (opened.refused()) refused("cannot open the template", path, opened.error);
  const int fd = static_cast<int>(opened.value);
  std::vector<unsigned char> bytes;
  unsigned char block[65536];
  for (;;) {
    const tio::SystemResult got = door.readNext(fd, block, sizeof block);
    bytes.insert(bytes.end(), block, block + got.value);
    if (got.refused()) {
      door.closeFile(fd);
      refused("cannot read the template", path, got.error);
    }
    if (got.value < static_cast<int64_t>(sizeof block)) break;
  }
  door.closeFile(fd);
  return bytes;
}

// The first record of a control file, judged by unit 93's frame rule as
// tioconv judges it: its first 2848 data bytes.
std::vector<unsigned char> templateRecord(tio::SystemDoor& door, const std::string& path) {
  const std::vector<unsigned char> bytes = wholeFile(door, path);
  const tio::FrameRule rule = tio::frameRuleOf(tio::UNIT_CONTROL);
  // Only the first record counts, as for tioconv; what follows it is not judged.
  bool found = false;
  const tio::FrameWalk walk = tio::walkFrames(bytes.data(), bytes.size(), rule, [&](uint64_t, uint32_t) {
    found = true;
    return false;
  });
  if (!found) {
    if (bytes.empty()) throw std::runtime_error("the template " + path + " is empty: it holds no control record");
    throw std::runtime_error("the template " + path + " holds no whole control record: " +
                             tio::frameDamageText(walk.damage, walk.wholeEnd, rule));
  }
  const unsigned char* data = bytes.data() + tio::FRAME_COUNT_LENGTH;
  return {data, data + tio::CONTROL_RECORD_LENGTH};
}

// RATIO = 1 + 1/RESOLU and RATIOLG = ln RATIO, whichever of RESOLU and
// RATIOLG is given; the template's three when neither is.
void storeGrid(const WindowOptions& o, unsigned char* record) {
  if (o.resolution) {
    const double ratio = 1.0 + 1.0 / *o.resolution;
    tio::storeF64(record + tio::OFFSET_RESOLU, *o.resolution);
    tio::storeF64(record + tio::OFFSET_RATIO, ratio);
    tio::storeF64(record + tio::OFFSET_RATIOLG, tio::portableLog(ratio));
  } else if (o.ratiolg) {
    const double ratio = tio::portableExp(*o.ratiolg);
    tio::storeF64(record + tio::OFFSET_RESOLU, 1.0 / (ratio - 1.0));
    tio::storeF64(record + tio::OFFSET_RATIO, ratio);
    tio::storeF64(record + tio::OFFSET_RATIOLG, *o.ratiolg);
  }
}

// tioconv's own checks of the window and the grid (a refusal it stops with 65).
// `from` says where RATIOLG came from when it is the field refused.
void checkAsTioconvDoes(const unsigned char* record, const std::string& from) {
  try {
    tio::checkControlRecord(tio::decodeControlRecord(record));
  } catch (const tio::UnitFailure& failure) {
    throw std::invalid_argument("tioconv would refuse this control record (failure " +
                                std::to_string(failure.number) + "): " + failure.detail +
                                (failure.detail.rfind("RATIOLG", 0) == 0 ? from : ""));
  }
}

bool holdsBytes(const tio::SystemDoor& door, const std::string& path) {
  const tio::FileIdentity identity = door.pathIdentity(path, true);
  return identity.error == 0 && identity.length > 0;
}

// The units of one's own window's folder: the control record written, the
// outputs created where missing and kept as they are.
constexpr int WINDOW_UNITS[] = {tio::UNIT_COMPACT_LINES, tio::UNIT_FULL_LINES, tio::UNIT_CONTROL};

// The records the folder's unit 12 already holds, which the new NLINES
// counts: a control record that counted none beside them would have the
// next run refused (72), and a mend of that refusal that trusted the count
// would throw them away. Whole records only: a damaged tail is for the
// run's own check (71) to name.
int32_t recordsHeld(const tio::UnitFile& compactLines) {
  const std::optional<tio::FrameTail> tail = compactLines.frameTail();
  if (!tail.has_value()) return 0;
  if (tail->records > INT32_MAX) {
    throw std::runtime_error(compactLines.path() + " holds more records than NLINES can count; nothing was changed");
  }
  return static_cast<int32_t>(tail->records);
}

}  // namespace

std::vector<unsigned char> writeWindowControl(tio::SystemDoor& door, const WindowOptions& o) {
  if (!(o.wlbeg < o.wlend)) throw std::invalid_argument("--window must be WLBEG:WLEND with WLBEG below WLEND");
  if (o.resolution && o.ratiolg) throw std::invalid_argument("--resolution and --ratiolg exclude each other");
  std::vector<unsigned char> record = templateRecord(door, o.templatePath);
  unsigned char* r = record.data();
  tio::storeI32(r + tio::OFFSET_NLINES, 0);
  tio::storeF64(r + tio::OFFSET_WLBEG, o.wlbeg);
  tio::storeF64(r + tio::OFFSET_WLEND, o.wlend);
  storeGrid(o, r);
  if (o.ifvac) tio::storeI32(r + tio::OFFSET_IFVAC, *o.ifvac);
  if (o.linout) tio::storeI32(r + tio::OFFSET_LINOUT, *o.linout);
  checkAsTioconvDoes(r, o.resolution ? " (RATIOLG = ln(1 + 1/R) of --resolution R)"
                     : o.ratiolg      ? ""
                                      : " (RATIOLG of the template)");
  tio::storeI32(r + tio::OFFSET_LENGTH, gridLength(o.wlbeg, o.wlend, tio::loadF64(r + tio::OFFSET_RATIOLG)));

  const std::string control = unitFileIn(o.dir, tio::UNIT_CONTROL);
  if (!o.force && holdsBytes(door, control)) {
    throw std::runtime_error(control + " is not empty; nothing was changed (--force writes over it)");
  }
  HeldFolder held = holdFolder(door, o.dir, WINDOW_UNITS);
  tio::storeI32(r + tio::OFFSET_NLINES, recordsHeld(held.compactLines));
  writeControlRecord(held.control, r);
  held.control.close();
  return record;
}

}  // namespace tiogen
