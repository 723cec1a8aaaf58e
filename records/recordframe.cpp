#include "records/recordframe.h"

#include <unistd.h>

#include <cerrno>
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

namespace {

// Reads exactly `length` bytes at `offset`; false (with *error when refused)
// when they are not all there.
bool readExactly(int fd, uint64_t offset, unsigned char* bytes, size_t length, int* error) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = errno;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool countAt(int fd, uint64_t offset, int32_t* count, int* error) {
  unsigned char bytes[FRAME_COUNT_LENGTH];
  if (!readExactly(fd, offset, bytes, sizeof bytes, error)) return false;
  *count = loadI32(bytes);
  return true;
}

// Whether the record that ends at `end` has matching counts and a data
// length above zero; its start in *start. The system writes no empty record,
// and zero bytes inside a cut record would otherwise pass for one.
bool wholeRecordEndsAt(int fd, uint64_t end, uint64_t* start, int* error) {
  int32_t trailing = 0;
  int32_t leading = 0;
  if (end < FRAME_OVERHEAD || !countAt(fd, end - FRAME_COUNT_LENGTH, &trailing, error) || trailing <= 0) return false;
  const uint64_t length = framedLength(static_cast<uint64_t>(trailing));
  if (length > end || !countAt(fd, end - length, &leading, error) || leading != trailing) return false;
  *start = end - length;
  return true;
}

}  // namespace

FrameTail checkFrameTail(int fd, uint64_t size) {
  FrameTail tail{true, size, 0};
  if (size == 0) return tail;
  // The last record, and the one before it, read backwards from the end.
  uint64_t start = 0;
  if (wholeRecordEndsAt(fd, size, &start, &tail.error) &&
      (start == 0 || wholeRecordEndsAt(fd, start, &start, &tail.error))) {
    return tail;
  }
  // Walk the frames from the start up to the first one that is not whole.
  tail.whole = false;
  uint64_t at = 0;
  for (;;) {
    int32_t count = 0;
    if (size - at < FRAME_OVERHEAD || !countAt(fd, at, &count, &tail.error) || count < 0) break;
    const uint64_t next = at + framedLength(static_cast<uint64_t>(count));
    int32_t again = 0;
    if (next > size || !countAt(fd, next - FRAME_COUNT_LENGTH, &again, &tail.error) || again != count) break;
    at = next;
  }
  tail.wholeEnd = at;
  return tail;
}

}  // namespace tio
