#include "tools/dumprepair.h"

#include <cstring>
#include <stdexcept>

#include "records/recordframe.h"
#include "tools/dumpfile.h"
#include "tools/dumpguard.h"
#include "tools/dumpkeep.h"
#include "tools/dumplinks.h"
#include "tools/dumpoutput.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

// The whole records at the start of the file, up to `keep` of them.
struct WholeStart {
  int64_t records = 0;
  uint64_t end = 0;  // offset just after the last of them
  uint64_t size = 0;
  Damage damage;
};

// The kind the file is cut by: as given, else recognised from its name or
// first record.
Kind kindToCut(tio::SystemDoor& door, const std::string& path, Kind kind) {
  if (kind == Kind::Unknown) kind = recogniseKind(MappedFile(door, path));
  if (kind == Kind::LineList) {
    throw std::runtime_error(path + ": a line list has no framed records to repair");
  }
  return kind;
}

// The unit whose run writes files of this kind, or 0 (the level tables,
// which no run writes).
int unitWritten(Kind kind) {
  switch (kind) {
    case Kind::Compact: return tio::UNIT_COMPACT_LINES;
    case Kind::Full: return tio::UNIT_FULL_LINES;
    case Kind::Control: return tio::UNIT_CONTROL;
    default: return 0;
  }
}

WholeStart wholeStartOf(tio::SystemDoor& door, const std::string& path, int64_t keep, Kind kind) {
  const MappedFile file(door, path);
  WholeStart start;
  start.size = file.size();
  start.damage = walkFrames(file, kind, [&](const Frame& frame) {
    if (start.records >= keep) return false;
    ++start.records;
    start.end = frame.offset + tio::framedLength(frame.length);
    return true;
  });
  return start;
}

// The cut bytes kept beside the file and the user told where, before the
// cut: a line that cannot be written would leave them where nobody looks.
KeptBytes keepAndSay(tio::SystemDoor& door, const std::string& path, uint64_t from) {
  const KeptBytes kept = keepBytesFrom(door, path, from);
  out(keptBytesLine(path, from, kept));
  if (!flushOut()) {
    dropKeptBytes(door, kept);
    throw OutputRefused{};
  }
  return kept;
}

}  // namespace

void repairFile(tio::SystemDoor& door, const std::string& path, int64_t keep, Kind kind, bool linked) {
  kind = kindToCut(door, path, kind);
  const int unit = unitWritten(kind);
  // Held from before the walk to after the cut.
  tio::UnitFile held;
  if (unit != 0) held = openForMending(door, unit, path);
  const WholeStart start = wholeStartOf(door, path, keep, kind);
  if (start.end == start.size) {
    out(path + ": " + std::to_string(start.records) + " whole records, " + std::to_string(start.size) +
        " bytes: nothing to cut\n");
    return;
  }
  requireOneName(door, path, held.connected() ? held.descriptor() : -1, linked);
  keepAndSay(door, path, start.end);
  if (held.connected()) {
    held.cutBack(static_cast<int64_t>(start.end));
  } else if (const tio::SystemResult cut = door.cutFileAt(path, static_cast<int64_t>(start.end)); cut.refused()) {
    throw std::runtime_error("cannot cut " + path + ": " + std::strerror(cut.error));
  }
  out(path + ": cut from " + std::to_string(start.size) + " to " + std::to_string(start.end) + " bytes, " +
      std::to_string(start.records) + " whole records kept" +
      (start.damage.found ? " (damaged at " + offsetText(start.damage.offset) + ": " + start.damage.what + ")" : "") +
      "\n");
}

}  // namespace tiodump
