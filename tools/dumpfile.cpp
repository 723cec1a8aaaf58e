#include "tools/dumpfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/unitfile.h"

namespace tiodump {

namespace {

struct KindNameRow {
  Kind kind;
  const char* name;
};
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

// The unit number of a name "fort.NN", or 0.
int unitOfName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.rfind("fort.", 0) != 0 || name.size() == 5) return 0;
  int unit = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || unit > 1000) return 0;
    unit = unit * 10 + (name[i] - '0');
  }
  return unit;
}

Kind kindOfFirstCount(int32_t count) {
  if (count == static_cast<int32_t>(tio::CONTROL_RECORD_LENGTH)) return Kind::Control;
  if (count == static_cast<int32_t>(tio::COMPACT_LINE_LENGTH)) return Kind::Compact;
  if (count == static_cast<int32_t>(tio::FULL_LINE_LENGTH)) return Kind::Full;
  if (count == static_cast<int32_t>(tio::LEVEL_TABLES_LENGTH)) return Kind::Levels;
  return Kind::LineList;  // its first word is a wavelength code, no count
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

MappedFile::MappedFile(const std::string& path) : path_(path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw std::runtime_error(path + " is not a regular file");
  }
  size_ = static_cast<uint64_t>(info.st_size);
  if (size_ > 0) {
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      close(fd);
      throw std::runtime_error("cannot map " + path + ": " + std::strerror(errno));
    }
    data_ = static_cast<const unsigned char*>(mapped);
  }
  close(fd);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
}

Kind recogniseKind(const MappedFile& file) {
  const Kind byName = kindOfUnit(unitOfName(file.path()));
  if (byName != Kind::Unknown) return byName;
  if (file.size() < tio::FRAME_COUNT_LENGTH) return file.size() == 0 ? Kind::Unknown : Kind::LineList;
  return kindOfFirstCount(tio::loadI32(file.data()));
}

std::string offsetText(uint64_t offset) { return "offset " + std::to_string(offset); }

Damage walkFrames(const MappedFile& file, const std::function<bool(const Frame&)>& visit) {
  const uint64_t size = file.size();
  uint64_t at = 0;
  int64_t number = 1;
  while (at < size) {
    const uint64_t left = size - at;
    const tio::FrameScan scan = tio::scanFrame(file.data() + at, left);
    switch (scan.kind) {
      case tio::FrameKind::NoCount:
        return {true, at, "short final record: " + std::to_string(left) + " bytes where a record count belongs"};
      case tio::FrameKind::InPieces:
        return {true, at, "broken frame: record count " + std::to_string(scan.count) + " (a record in pieces)"};
      case tio::FrameKind::Truncated:
        return {true, at,
                "short final record: count " + std::to_string(scan.count) + " needs " +
                    std::to_string(scan.length) + " bytes, the file has " + std::to_string(left) + " from here"};
      case tio::FrameKind::CountMismatch:
        return {true, at,
                "broken frame: trailing count " + std::to_string(scan.trailingCount) + " at " +
                    offsetText(at + tio::FRAME_COUNT_LENGTH + static_cast<uint64_t>(scan.count)) +
                    " differs from the leading count " + std::to_string(scan.count)};
      case tio::FrameKind::Whole:
      case tio::FrameKind::EndOfFileMark:
        break;
    }
    const Frame frame{number, at, file.data() + at + tio::FRAME_COUNT_LENGTH, static_cast<uint32_t>(scan.count)};
    if (!visit(frame)) return {};
    at += scan.length;
    ++number;
  }
  return {};
}

}  // namespace tiodump
