#include "records/framewalk.h"

#include <cstring>

namespace tio {

namespace {

// The file's bytes in memory: every read succeeds.
struct MemoryBytes {
  const unsigned char* file;
  bool read(uint64_t offset, unsigned char* bytes, size_t length) const {
    std::memcpy(bytes, file + offset, length);
    return true;
  }
};

}  // namespace

FrameWalk walkFrames(const unsigned char* bytes, uint64_t size, FrameRule rule, const FrameVisit& visit) {
  MemoryBytes source{bytes};
  return walkFramesWith(source, size, rule, visit);
}

}  // namespace tio
