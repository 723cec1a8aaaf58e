#pragma once
// Packed line records sorted by IWL however many there are, in bounded
// memory: records gather in one buffer; a full buffer is sorted and written
// to a temporary file as a sorted run, and the runs are merged into the
// output at the end (a single run goes straight to the output). Ties of
// IWL are ordered by the remaining bytes, so the output's bytes do not
// depend on the buffer's size.
//
// Memory: the buffer (bufferRecords x 16 bytes) while gathering; while
// merging, one read block of MERGE_BLOCK_BYTES per run and one write block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/systemdoor.h"
#include "records/linelist.h"

namespace tiopack {

inline constexpr size_t MERGE_BLOCK_BYTES = size_t{1} << 20;

struct PackedRecord {
  unsigned char bytes[tio::PACKED_LINE_LENGTH];
};

class SortedRuns {
 public:
  // Runs are written as runPrefix + number; each is removed once merged or
  // when the sorter is dropped.
  SortedRuns(tio::SystemDoor& door, std::string runPrefix, size_t bufferRecords);
  ~SortedRuns();
  SortedRuns(const SortedRuns&) = delete;
  SortedRuns& operator=(const SortedRuns&) = delete;

  void add(const PackedRecord& record) {
    if (filled_ == capacity_) spill();
    buffer_[filled_++] = record;
  }
  // Writes every record in order to the file at path (made or emptied);
  // returns the count. Throws std::runtime_error naming a file refused.
  int64_t writeSorted(const std::string& path);
  // The sorted runs written to temporary files so far (0: one buffer held all).
  size_t runCount() const { return runsWritten_; }

 private:
  void sortBuffer();
  void spill();
  void removeRuns();

  tio::SystemDoor& door_;
  std::string runPrefix_;
  size_t capacity_;
  std::unique_ptr<PackedRecord[]> buffer_;
  size_t filled_ = 0;
  std::vector<std::string> runs_;
  size_t runsWritten_ = 0;
};

// Whether a comes before b: by IWL, then by the other fourteen bytes.
bool recordBefore(const PackedRecord& a, const PackedRecord& b);

}  // namespace tiopack
