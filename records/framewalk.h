#pragma once
// A framed file (records/recordframe.h) walked from its start, record by
// record, over any source of its bytes, so that a file in memory and a file
// read in blocks from a descriptor (units/framefile.h) are judged by the
// same code. A source has
//   bool read(uint64_t offset, unsigned char* bytes, size_t length)
// which copies `length` bytes at `offset` of the file, or answers false when
// they cannot be had.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "records/littleendian.h"
#include "records/recordframe.h"

namespace tio {

// A framed file walked from its start: its whole records, and the first
// record that is not whole.
struct FrameWalk {
  int64_t records = 0;      // whole records before the damage (all, when none)
  uint64_t wholeEnd = 0;    // offset just after the last of them
  uint64_t lastStart = 0;   // offset of the last of them (when records > 0)
  bool damaged = false;     // the file does not end at wholeEnd
  FrameScan damage{};       // when damaged: the record at wholeEnd
  int error = 0;            // errno of a refused read, 0 when none
};

// Each whole record in turn: the offset of its leading count and its data
// length. Returning false ends the walk there (not damaged).
using FrameVisit = std::function<bool(uint64_t offset, uint32_t dataLength)>;

// Walks a file held in memory (a file open on a descriptor: units/framefile.h).
FrameWalk walkFrames(const unsigned char* bytes, uint64_t size, FrameRule rule, const FrameVisit& visit = {});

// The one order of judgements of the record at `at`, `available` bytes
// before the end of the file, over any source of the file's bytes; false
// when the source cannot supply them.
template <typename Bytes>
bool scanFrameAt(Bytes& source, uint64_t at, uint64_t available, FrameRule rule, FrameScan* scan) {
  *scan = {FrameKind::NoCount, 0, 0, 0, available};
  if (available < FRAME_COUNT_LENGTH) return true;
  unsigned char count[FRAME_COUNT_LENGTH];
  if (!source.read(at, count, sizeof count)) return false;
  scan->count = loadI32(count);
  scan->kind = judgeLeadingCount(scan->count, available);
  if (scan->kind != FrameKind::Whole) return true;
  scan->length = framedLength(static_cast<uint64_t>(scan->count));
  unsigned char firstDataByte = 0;
  if (scan->count == 1 && !source.read(at + FRAME_COUNT_LENGTH, &firstDataByte, 1)) return false;
  scan->kind = judgeLength(scan->count, firstDataByte, rule);
  if (scan->kind != FrameKind::Whole) return true;
  if (!source.read(at + scan->length - FRAME_COUNT_LENGTH, count, sizeof count)) return false;
  scan->trailingCount = loadI32(count);
  scan->kind = judgeTrailingCount(scan->count, scan->trailingCount);
  return true;
}

// A walk from the start of a file of `size` bytes over any source of its
// bytes; it stops at the first record that is not whole, or where the
// source fails (then neither damaged nor at the end).
template <typename Bytes>
FrameWalk walkFramesWith(Bytes& source, uint64_t size, FrameRule rule, const FrameVisit& visit) {
  FrameWalk walk;
  while (walk.wholeEnd < size) {
    FrameScan scan;
    if (!scanFrameAt(source, walk.wholeEnd, size - walk.wholeEnd, rule, &scan)) break;
    if (scan.kind != FrameKind::Whole) {
      walk.damaged = true;
      walk.damage = scan;
      break;
    }
    if (visit && !visit(walk.wholeEnd, static_cast<uint32_t>(scan.count))) break;
    ++walk.records;
    walk.lastStart = walk.wholeEnd;
    walk.wholeEnd += scan.length;
  }
  return walk;
}

}  // namespace tio
