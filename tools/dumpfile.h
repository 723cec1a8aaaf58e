#pragma once
// The file tiodump reads: mapped whole, its kind recognised from its name or
// first record, its framed records walked by the frame rules of
// records/recordframe.h with the first damage reported with its offset.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "os/systemdoor.h"
#include "records/recordframe.h"
#include "units/unitframes.h"

namespace tiodump {

enum class Kind { Unknown, Control, LineList, Compact, Full, Levels };

// "control", "lines", "compact", "full", "levels".
const char* kindName(Kind kind);
Kind kindFromName(const std::string& name);  // Unknown when not a kind name

class MappedFile {
 public:
  // Throws std::runtime_error when the file cannot be opened or mapped.
  MappedFile(tio::SystemDoor& door, const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Gives back the mapped pages below `offset` (whole pages only): a walk
  // that has passed them keeps the process's memory to what it is reading.
  // Read again, they come back from the file.
  void releaseBelow(uint64_t offset) const;

 private:
  tio::SystemDoor& door_;
  std::string path_;
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
};

// By the unit number of a fort.NN name, else by the first record's count
// (a line list has no count); Unknown for an empty file of no known name.
Kind recogniseKind(const MappedFile& file);

// The first fault of a file, if any.
struct Damage {
  bool found = false;
  uint64_t offset = 0;
  std::string what;
};

// One framed record: its number from 1, the offset of its leading count,
// its data.
struct Frame {
  int64_t number;
  uint64_t offset;
  const unsigned char* data;
  uint32_t length;
};

// The frame rule of a kind's unit (units/unitframes.h): 32 data bytes
// for compact records, 224 for full ones, at least 2848 for a control
// record, at least 22,621,200 for the level tables; any length otherwise.
tio::FrameRule frameRuleOfKind(Kind kind);

// Walks the framed records in order by the rule of `kind`, handing each
// whole one to `visit` (which returns false to stop early), up to the first
// record that is not whole: the damage tioconv refuses at the same offset.
// The pages behind the walk are given back as it goes (releaseBelow), so
// that a walk over a file of gigabytes holds a few megabytes of it.
Damage walkFrames(const MappedFile& file, Kind kind, const std::function<bool(const Frame&)>& visit);

std::string offsetText(uint64_t offset);

}  // namespace tiodump
