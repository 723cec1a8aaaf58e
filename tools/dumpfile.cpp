/*
 * Maps a file for reading, works out which kind of records it holds and walks its frames. The kind
 * is taken from a default unit file name first and from the leading bytes only when the name says
 * nothing. That kind then selects the frame rule by which the walk tells whole records from
 * damage. Frames point straight into the mapping, so they are valid only while the MappedFile
 * lives.
 */
#include "tools/dumpfile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "records/framewalk.h"
#include "records/littleendian.h"
#include "units/unitframes.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

struct KindNameRow {
  Kind kind;
  const char* name;
};
// Unknown has no row: both lookups fall back to it when nothing matches.
constexpr KindNameRow KIND_NAMES[] = {
    {Kind::Control, "control"}, {Kind::LineList, "lines"}, {Kind::Compact, "compact"},
    {Kind::Full, "full"},       {Kind::Levels, "levels"},
};

Kind kindOfUnit(int unit) {
  switch (unit) {
    case tio::UNIT_LINE_LIST: return Kind::LineList;
    case tio::UNIT_COMPACT_LINES: return Kind::Compact;
    case tio::UNIT_FULL_LINES: return Kind::Full;
    case tio::UNIT_LEVEL_TABLES: return Kind::Levels;
    case tio::UNIT_CONTROL: return Kind::Control;
    default: return Kind::Unknown;
  }
}

// Whether `name` is a unit's default file (fort.12), its number perhaps
// written with leading zeros (fort.012).
bool namesDefaultFile(std::string_view name, std::string_view defaultFile) {
  const size_t digits = defaultFile.find_first_of("0123456789");
  if (digits == std::string_view::npos || !name.starts_with(defaultFile.substr(0, digits))) return false;
  // For fort.012 against fort.12, "012" loses its zero and equals "12". The size test leaves the
  // last digit, so a lone 0 is not stripped to nothing.
  std::string_view number = name.substr(digits);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return number == defaultFile.substr(digits);
}

// The unit whose default file the path's last name is, or 0.
int unitOfName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  for (const tio::UnitRow& row : tio::UNIT_TABLE) {
    if (namesDefaultFile(name, row.defaultFile)) return row.number;
  }
  return 0;
}

// A line list has no count: its first word is a wavelength code, which is
// none of the record lengths the system writes.
Kind kindOfFirstCount(int32_t count) {
  // A negative count is ruled out before the cast, which would turn it into a huge unsigned
  // length.
  const Kind kind = count >= 0 ? kindOfUnit(tio::unitOfRecordLength(static_cast<uint64_t>(count))) : Kind::Unknown;
  return kind != Kind::Unknown ? kind : Kind::LineList;
}

}  // namespace

const char* kindName(Kind kind) {
  for (const KindNameRow& row : KIND_NAMES) {
    if (row.kind == kind) return row.name;
  }
  return "unknown";
}

Kind kindFromName(const std::string& name) {
  for (const KindNameRow& row : KIND_NAMES) {
    if (name == row.name) return row.kind;
  }
  return Kind::Unknown;
}

MappedFile::MappedFile(tio::SystemDoor& door, const std::string& path) : door_(door), path_(path) {
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
  if (opened.refused()) throw std::runtime_error("cannot open " + path + ": " + std::strerror(opened.error));
  const int fd = static_cast<int>(opened.value);
  const tio::FileIdentity identity = door.fileIdentity(fd);
  if (identity.error != 0 || !identity.regular) {
    // The destructor does not run when a constructor throws, so each failure after the open closes
    // the descriptor itself.
    door.closeFile(fd);
    throw std::runtime_error(path + " is not a regular file");
  }
  size_ = static_cast<uint64_t>(identity.length);
  // An empty file is not mapped: data() stays null and size() is 0.
  if (size_ > 0) {
    data_ = door.mapForReading(fd, size_);
    if (data_ == nullptr) {
      // Saved first, since closing the file may overwrite errno.
      const int error = errno;
      door.closeFile(fd);
      throw std::runtime_error("cannot map " + path + ": " + std::strerror(error));
    }
  }
  // The mapping outlives the descriptor, so the file need not stay open.
  door.closeFile(fd);
}

void MappedFile::releaseBelow(uint64_t offset) const {
  // Advice only: a refusal leaves the pages mapped, and changes nothing read.
  door_.releaseMappedBelow(data_, offset);
}

MappedFile::~MappedFile() {
  door_.unmap(data_, size_);
}

Kind recogniseKind(const MappedFile& file) {
  const Kind byName = kindOfUnit(unitOfName(file.path()));
  if (byName != Kind::Unknown) return byName;
  // Too few bytes for a count must not reach loadI32, which would read past the end.
  if (file.size() < tio::FRAME_COUNT_LENGTH) return file.size() == 0 ? Kind::Unknown : Kind::LineList;
  return kindOfFirstCount(tio::loadI32(file.data()));
}

std::string offsetText(uint64_t offset) { return "offset " + std::to_string(offset); }

tio::FrameRule frameRuleOfKind(Kind kind) {
  switch (kind) {
    case Kind::Control: return tio::frameRuleOf(tio::UNIT_CONTROL);
    case Kind::Compact: return tio::frameRuleOf(tio::UNIT_COMPACT_LINES);
    case Kind::Full: return tio::frameRuleOf(tio::UNIT_FULL_LINES);
    case Kind::Levels: return tio::frameRuleOf(tio::UNIT_LEVEL_TABLES);
    case Kind::LineList:
    case Kind::Unknown: break;
  }
  return tio::ANY_FRAME_LENGTH;
}

Damage walkFrames(const MappedFile& file, Kind kind, const std::function<bool(const Frame&)>& visit) {
  const tio::FrameRule rule = frameRuleOfKind(kind);
  // 32 << 20 is 33,554,432 bytes: pages are given back once per 32 MiB walked, not at each frame.
  constexpr uint64_t RELEASE_STEP = 32u << 20;
  int64_t number = 1;
  uint64_t released = 0;
  const tio::FrameWalk walk = tio::walkFrames(file.data(), file.size(), rule, [&](uint64_t offset, uint32_t length) {
    if (offset - released >= RELEASE_STEP) {
      // Releases only what lies below the current frame, before it is visited, so the visitor must
      // not keep pointers to earlier frames in the hope of saving memory.
      file.releaseBelow(offset);
      released = offset;
    }
    // The data starts after the leading count, while Frame::offset is that of the count itself.
    return visit(Frame{number++, offset, file.data() + offset + tio::FRAME_COUNT_LENGTH, length});
  });
  if (!walk.damaged) return {};
  return {true, walk.wholeEnd, tio::frameDamageText(walk.damage, walk.wholeEnd, rule)};
}

}  // namespace tiodump
