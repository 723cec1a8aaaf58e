/*
 * Frames a record's data between two byte counts, and judges a frame in stages: leading count,
 * length, trailing count. Whole means only that the stage asked found nothing wrong.
 */
#include "records/recordframe.h"

#include <cstring>

#include "records/littleendian.h"

namespace tio {

size_t frameRecord(unsigned char* frame, const void* data, size_t length) {
  std::memcpy(frame + FRAME_COUNT_LENGTH, data, length);
  return closeFrame(frame, length);
}

FrameKind judgeLeadingCount(int32_t count, uint64_t available) {
  if (count < 0) return FrameKind::InPieces;
  // Both counts must fit too: 32 data bytes need 40, so 39 available is Truncated.
  if (framedLength(static_cast<uint64_t>(count)) > available) return FrameKind::Truncated;
  return FrameKind::Whole;
}

FrameKind judgeLength(int32_t count, unsigned char firstDataByte, FrameRule rule) {
  if (count == 1 && firstDataByte == END_OF_FILE_MARK) return FrameKind::EndOfFileMark;
  if (count == 0) return FrameKind::Empty;
  // A negative count would turn huge here and pass a minimum-length rule, so judgeLeadingCount has
  // to come first.
  const auto length = static_cast<size_t>(count);
  if (rule.exact ? length != rule.dataLength : length < rule.dataLength) return FrameKind::WrongLength;
  return FrameKind::Whole;
}

FrameKind judgeTrailingCount(int32_t count, int32_t trailingCount) {
  return count == trailingCount ? FrameKind::Whole : FrameKind::CountMismatch;
}

}  // namespace tio
