#pragma once
// The frame rule of each framed unit, from the unit table's record lengths
// (units/unittable.h; the frame itself: records/recordframe.h), and a
// damaged record named in words:
//
//   unit 12  exactly 32 data bytes (a compact line record)
//   unit 14  exactly 224 (a full line record)
//   unit 93  at least 2848 (a control record; only its first 2848 are read)
//   unit 48  at least 22,621,200 (the level tables)

#include <cstdint>
#include <string>

#include "records/recordframe.h"

namespace tio {

// The rule of unit 12, 14, 48 or 93; std::logic_error for any other unit.
FrameRule frameRuleOf(int unit);
// The unit whose records hold exactly `dataLength` bytes when the system
// writes them (32: 12, 224: 14, 2848: 93, 22,621,200: 48), else 0.
int unitOfRecordLength(uint64_t dataLength);

// What a damaged record is, in words, e.g. "a record of 0 data bytes" or
// "a record of 100 data bytes, unit 12 holds 32"; a length the system writes
// for another unit is named, e.g. "(a control record)". `offset` is where
// the record starts (a differing trailing count is named with its own).
std::string frameDamageText(const FrameScan& scan, uint64_t offset, FrameRule rule);

}  // namespace tio
