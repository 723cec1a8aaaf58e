#include "records/recordframe.h"

#include <cstring>

#include "records/littleendian.h"

namespace tio {

void storeFrameCount(unsigned char* at, size_t length) { storeI32(at, static_cast<int32_t>(length)); }

size_t closeFrame(unsigned char* frame, size_t length) {
  storeFrameCount(frame, length);
  storeFrameCount(frame + FRAME_COUNT_LENGTH + length, length);
  return framedLength(length);
}

size_t frameRecord(unsigned char* frame, const void* data, size_t length) {
  std::memcpy(frame + FRAME_COUNT_LENGTH, data, length);
  return closeFrame(frame, length);
}

FrameScan scanFrame(const unsigned char* bytes, uint64_t available) {
  FrameScan scan{FrameKind::NoCount, 0, 0, 0};
  if (available < FRAME_COUNT_LENGTH) return scan;
  scan.count = loadI32(bytes);
  if (scan.count < 0) {
    scan.kind = FrameKind::InPieces;
    return scan;
  }
  scan.length = framedLength(static_cast<uint64_t>(scan.count));
  if (scan.length > available) {
    scan.kind = FrameKind::Truncated;
    return scan;
  }
  scan.trailingCount = loadI32(bytes + FRAME_COUNT_LENGTH + static_cast<uint64_t>(scan.count));
  if (!trailingCountMatches(scan.count, scan.trailingCount)) {
    scan.kind = FrameKind::CountMismatch;
  } else if (scan.count == 1 && bytes[FRAME_COUNT_LENGTH] == END_OF_FILE_MARK) {
    scan.kind = FrameKind::EndOfFileMark;
  } else {
    scan.kind = FrameKind::Whole;
  }
  return scan;
}

}  // namespace tio
