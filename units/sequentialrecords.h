#pragma once
// Sequential records (units 12, 14, 48, 93), framed as records/recordframe.h
// says. Every failure stops the run by throwing UnitFailure
// (units/failure.h).

#include <cstddef>
#include <span>

#include "units/unitfile.h"

namespace tio {

// The largest record this system writes (the control record).
inline constexpr size_t MAX_WRITTEN_RECORD_LENGTH = 2848;

// One destination of a sequential read.
struct ReadItem {
  void* data;
  size_t length;
};
// One source of a sequential write.
struct WriteItem {
  const void* data;
  size_t length;
};

// Reads the next record into items, judged by the unit's frame rule.
void readRecord(UnitFile& file, std::span<const ReadItem> items);
// Writes one record made of items at the current position, in one write.
// Units 12 and 14 are written by their line writer (units/linewriter.h).
void writeRecord(UnitFile& file, std::span<const WriteItem> items);
// Positions at the start and arms the cut: the next record written ends the file.
void rewindUnit(UnitFile& file);

}  // namespace tio
