/*
 * Sorts packed records with a bounded buffer. Each full buffer is sorted and spilled to a numbered
 * run file, and writeSorted merges the runs through a priority queue that holds one head record
 * per run; if nothing was spilled it sorts in memory and writes directly. RecordWriter and
 * RunReader move the bytes, and recordBefore gives the one order that both the sort and the merge
 * depend on. writeSorted comes last, since merging gives up the buffer.
 */
#include "tools/pack/sortedruns.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <stdexcept>

#include "records/littleendian.h"
#include "tools/tiogen_parts.h"

namespace tiopack {

namespace {

using tio::PACKED_LINE_LENGTH;

[[noreturn]] void refused(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

// Blocks of records to one file.
class RecordWriter {
 public:
  RecordWriter(tio::SystemDoor& door, const std::string& path)
      : door_(door), path_(path), fd_(tiogen::createFile(door, path)), block_(new unsigned char[MERGE_BLOCK_BYTES]) {}
  ~RecordWriter() {
    // Still open here only if finish was not reached, as when a write throws.
    if (fd_ >= 0) door_.closeFile(fd_);
  }
  void put(const PackedRecord& record) {
    // Testing for equality relies on MERGE_BLOCK_BYTES being a whole multiple of
    // PACKED_LINE_LENGTH; otherwise the copy would run past the block.
    if (used_ == MERGE_BLOCK_BYTES) flush();
    std::memcpy(block_.get() + used_, record.bytes, PACKED_LINE_LENGTH);
    used_ += PACKED_LINE_LENGTH;
    ++count_;
  }
  void putAll(const PackedRecord* records, size_t count) {
    // Records already waiting in the block must go out first to keep their order, as the array is
    // written past the block.
    flush();
    tiogen::writeAll(door_, fd_, reinterpret_cast<const unsigned char*>(records), count * sizeof(PackedRecord), path_);
    count_ += static_cast<int64_t>(count);
  }
  int64_t finish() {
    flush();
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor again if
    // closeFile throws.
    fd_ = -1;
    tiogen::closeFile(door_, fd, path_);
    return count_;
  }

 private:
  void flush() {
    if (used_ > 0) tiogen::writeAll(door_, fd_, block_.get(), used_, path_);
    used_ = 0;
  }
  tio::SystemDoor& door_;
  std::string path_;
  int fd_;
  std::unique_ptr<unsigned char[]> block_;
  size_t used_ = 0;
  int64_t count_ = 0;
};

// One run read back in blocks.
class RunReader {
 public:
  RunReader(tio::SystemDoor& door, const std::string& path)
      : door_(door), path_(path), block_(new unsigned char[MERGE_BLOCK_BYTES]) {
    const tio::SystemResult opened = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
    // A throw here leaves the object unconstructed, so the destructor does not run on a descriptor
    // that was never opened.
    if (opened.refused()) refused("cannot open", path, opened.error);
    fd_ = static_cast<int>(opened.value);
  }
  ~RunReader() { door_.closeFile(fd_); }
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  // The next record; false at the run's end.
  bool next(PackedRecord* record) {
    // Both are 0 at the start, so the first call reads a block too.
    if (at_ == length_) {
      const tio::SystemResult got = door_.readNext(fd_, block_.get(), MERGE_BLOCK_BYTES);
      if (got.refused()) refused("cannot read", path_, got.error);
      if (got.value % static_cast<int64_t>(PACKED_LINE_LENGTH) != 0) {
        throw std::runtime_error("a sorted run was cut short: " + path_);
      }
      at_ = 0;
      length_ = static_cast<size_t>(got.value);
      if (length_ == 0) return false;
    }
    std::memcpy(record->bytes, block_.get() + at_, PACKED_LINE_LENGTH);
    at_ += PACKED_LINE_LENGTH;
    return true;
  }

 private:
  tio::SystemDoor& door_;
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<unsigned char[]> block_;
  size_t at_ = 0;
  size_t length_ = 0;
};

}  // namespace

// Compares IWL as a number and settles ties by the remaining bytes, so the order does not depend
// on the order of input or the buffer size.
bool recordBefore(const PackedRecord& a, const PackedRecord& b) {
  const int32_t ia = tio::loadI32(a.bytes + tio::OFFSET_IWL);
  const int32_t ib = tio::loadI32(b.bytes + tio::OFFSET_IWL);
  if (ia != ib) return ia < ib;
  return std::memcmp(a.bytes + 4, b.bytes + 4, PACKED_LINE_LENGTH - 4) < 0;
}

SortedRuns::SortedRuns(tio::SystemDoor& door, std::string runPrefix, size_t bufferRecords)
    : door_(door), runPrefix_(std::move(runPrefix)), capacity_(std::max<size_t>(bufferRecords, 1)),
      buffer_(new PackedRecord[capacity_]) {}

SortedRuns::~SortedRuns() { removeRuns(); }

void SortedRuns::removeRuns() {
  for (const std::string& run : runs_) door_.removeFile(run, tio::CHANNEL_OTHER);
  runs_.clear();
}

void SortedRuns::sortBuffer() { std::sort(buffer_.get(), buffer_.get() + filled_, recordBefore); }

void SortedRuns::spill() {
  sortBuffer();
  const std::string path = runPrefix_ + std::to_string(runs_.size() + 1);
  // Listed before the file is created, so that removeRuns also covers a run whose writing fails.
  runs_.push_back(path);
  ++runsWritten_;
  RecordWriter run(door_, path);
  run.putAll(buffer_.get(), filled_);
  run.finish();
  filled_ = 0;
}

int64_t SortedRuns::writeSorted(const std::string& path) {
  if (runs_.empty()) {
    sortBuffer();
    RecordWriter out(door_, path);
    out.putAll(buffer_.get(), filled_);
    return out.finish();
  }
  if (filled_ > 0) spill();
  buffer_.reset();  // the merge needs only its blocks
  std::vector<std::unique_ptr<RunReader>> readers;
  struct Head {
    PackedRecord record;
    size_t run;
  };
  // The queue keeps its greatest element on top, so the comparison is reversed: of IWL 7 and 5, 5
  // comes out first. Equal records leave in run order.
  const auto after = [](const Head& a, const Head& b) {
    if (recordBefore(b.record, a.record)) return true;
    if (recordBefore(a.record, b.record)) return false;
    return a.run > b.run;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
  for (size_t r = 0; r < runs_.size(); ++r) {
    readers.push_back(std::make_unique<RunReader>(door_, runs_[r]));
    Head head{{}, r};
    if (readers[r]->next(&head.record)) heads.push(head);
  }
  RecordWriter out(door_, path);
  while (!heads.empty()) {
    Head head = heads.top();
    heads.pop();
    out.put(head.record);
    // The run just drained by one record supplies the next head, so each run has at most one in
    // the queue; a run at its end drops out.
    if (readers[head.run]->next(&head.record)) heads.push(head);
  }
  const int64_t count = out.finish();
  // Closes the run files before they are removed.
  readers.clear();
  removeRuns();
  return count;
}

}  // namespace tiopack
