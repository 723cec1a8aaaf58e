#include "units/framefile.h"

#include <cerrno>
#include <cstring>

#include "os/systemdoor.h"
#include "records/framewalk.h"

namespace tio {

namespace {

// A file read through one block at a time, so that a walk of many small
// records costs one system call per block, not two per record.
class BlockBytes {
 public:
  BlockBytes(SystemDoor& door, int fd, uint64_t size) : door_(door), fd_(fd), size_(size) {}
  int error() const { return error_; }

  bool read(uint64_t offset, unsigned char* bytes, size_t length) {
    if (offset < start_ || offset + length > start_ + filled_) {
      if (!fill(offset)) return false;
      if (offset + length > start_ + filled_) return false;
    }
    std::memcpy(bytes, block_ + (offset - start_), length);
    return true;
  }

 private:
  static constexpr size_t BLOCK_LENGTH = 64 * 1024;

  bool fill(uint64_t offset) {
    const uint64_t left = size_ - offset;
    const size_t wanted = left < BLOCK_LENGTH ? static_cast<size_t>(left) : BLOCK_LENGTH;
    start_ = offset;
    const SystemResult got = door_.readAt(fd_, static_cast<int64_t>(offset), block_, wanted);
    filled_ = static_cast<size_t>(got.value);
    error_ = got.error;
    return !got.refused() && filled_ == wanted;
  }

  SystemDoor& door_;
  int fd_;
  uint64_t size_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
  int error_ = 0;
  unsigned char block_[BLOCK_LENGTH];
};

}  // namespace

FrameWalk walkFrames(SystemDoor& door, int fd, uint64_t size, FrameRule rule) {
  BlockBytes source(door, fd, size);
  FrameWalk walk = walkFramesWith(source, size, rule, {});
  walk.error = source.error();
  // A walk that stopped short with neither damage nor a refusal met a file
  // that shrank under it.
  if (!walk.damaged && walk.wholeEnd < size && walk.error == 0) walk.error = EIO;
  return walk;
}

FrameTail checkFrameTail(SystemDoor& door, int fd, uint64_t size, FrameRule rule) {
  if (rule.exact && size > 0) {
    // Uniform records: a sound file is a whole number of them, the last one
    // whole. One read, of the last record.
    const uint64_t framed = framedLength(rule.dataLength);
    if (size % framed == 0) {
      BlockBytes source(door, fd, size);
      FrameScan last;
      const bool read = scanFrameAt(source, size - framed, framed, rule, &last);
      if (!read && source.error() != 0) return {false, 0, 0, last, source.error()};
      if (read && last.kind == FrameKind::Whole) {
        return {true, size, static_cast<int64_t>(size / framed), last, 0};
      }
    }
  }
  const FrameWalk walk = walkFrames(door, fd, size, rule);
  return {!walk.damaged && walk.error == 0, walk.wholeEnd, walk.records, walk.damage, walk.error};
}

}  // namespace tio
