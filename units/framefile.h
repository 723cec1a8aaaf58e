#pragma once
// A framed file open on a descriptor, judged by the frame code of
// records/recordframe.h: walked from its start in large blocks, or its
// tail checked before anything is appended.

#include <cstdint>

#include "os/systemdoor.h"
#include "records/framewalk.h"

namespace tio {

// Walks the file open on fd, `size` bytes long, reading it in large blocks.
FrameWalk walkFrames(SystemDoor& door, int fd, uint64_t size, FrameRule rule);

// Whether a framed file ends on whole records.
struct FrameTail {
  bool whole;          // every record of the file is whole, as far as checked
  uint64_t wholeEnd;   // where the whole records at its start end (size when whole)
  int64_t records;     // the number of whole records before wholeEnd
  FrameScan damage;    // when not whole: the record at wholeEnd
  int error;           // errno of a refused read, 0 when none
};

// Checks the framed file open on fd, `size` bytes long, before anything is
// appended to it. For units 12 and 14, whose records all have one length,
// the check costs one read of the last record when the file is sound: the
// size is a multiple of the framed length and the last record's two counts
// are the rule's length. Then records is size / 40 (unit 12) or size / 232
// (unit 14): the number of whole records of a sound unit-12 file, in O(1)
// system calls. Only when that fails is the file walked from its start, to
// find the end of its last whole record and what is wrong after it. Files
// of units 48 and 93 (one record each) are always walked. An empty file is
// whole and holds 0 records. Middle damage under a sound tail is not seen.
FrameTail checkFrameTail(SystemDoor& door, int fd, uint64_t size, FrameRule rule);

}  // namespace tio
