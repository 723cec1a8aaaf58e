#include "records/blockbuffer.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "records/failure.h"
#include "records/littleendian.h"
#include "records/unitfile.h"

namespace tio {

namespace {

// The state a signal handler reads is kept in lock-free atomics: fd, base
// and filled. The main flow changes them in an order that never lets the
// handler write a byte twice (see handOver).
struct OutputBlock {
  std::atomic<int> fd{-1};
  std::atomic<off_t> base{0};      // file offset where data[0] belongs
  std::atomic<size_t> filled{0};   // bytes of whole records gathered
  int64_t pendingRecords = 0;      // records in data[0, filled)
  int64_t handedRecords = 0;       // records of this run handed over
  unsigned char data[OUTPUT_BLOCK_LENGTH];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free,
              "the signal handler reads these");
static_assert(OUTPUT_BLOCK_LENGTH >= MAX_WRITTEN_RECORD_LENGTH + 2 * FRAME_COUNT_LENGTH);

OutputBlock COMPACT_BLOCK;  // unit 12
OutputBlock FULL_BLOCK;     // unit 14
bool COMPACT_UNGATHERED = false;  // unit 12 could not be positioned

OutputBlock* blockOf(int unit) {
  if (unit == UNIT_COMPACT_LINES) return &COMPACT_BLOCK;
  if (unit == UNIT_FULL_LINES) return &FULL_BLOCK;
  return nullptr;
}

// Bytes of the first `count` framed records of data[0, length).
size_t recordsPrefix(const unsigned char* data, size_t length, int64_t count) {
  size_t at = 0;
  for (int64_t i = 0; i < count && at + 2 * FRAME_COUNT_LENGTH <= length; ++i) {
    const size_t next = at + static_cast<size_t>(loadI32(data + at)) + 2 * FRAME_COUNT_LENGTH;
    if (next > length) break;
    at = next;
  }
  return at;
}

// Bytes of the whole framed records at the start of data[0, length).
size_t wholeRecordsPrefix(const unsigned char* data, size_t length) {
  return recordsPrefix(data, length, INT64_MAX);
}

int64_t recordsIn(const unsigned char* data, size_t length) {
  int64_t count = 0;
  size_t at = 0;
  while (at < length) {
    at += static_cast<size_t>(loadI32(data + at)) + 2 * FRAME_COUNT_LENGTH;
    ++count;
  }
  return count;
}

struct Written {
  size_t bytes;
  int error;  // errno of the refused write, 0 when all went out
};

// Writes data[0, length) at the file's offset. Async-signal-safe.
Written writeOut(int fd, const unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, data + done, length - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    done += static_cast<size_t>(put);
  }
  return {done, 0};
}

// Cuts the file back to `end` so that it ends after a whole record, as a
// refused record-by-record write would. Async-signal-safe.
void cutBackTo(int fd, off_t end) {
  if (ftruncate(fd, end) == 0) lseek(fd, end, SEEK_SET);
}

struct HandOver {
  size_t bytes;    // bytes left in the file from this block
  int64_t records;  // whole records among them
  int error;
};

// Hands data[0, length) over; length lies on a record boundary and records
// after it are dropped. The handler derives its progress from the file
// offset, so filled is cleared before base moves on: in between it sees
// nothing pending.
HandOver handOver(OutputBlock& block, size_t length) {
  const int fd = block.fd.load(std::memory_order_relaxed);
  const off_t base = block.base.load(std::memory_order_relaxed);
  const int64_t records = length == block.filled.load(std::memory_order_relaxed)
                              ? block.pendingRecords
                              : recordsIn(block.data, length);
  block.filled.store(length, std::memory_order_release);
  const Written written = writeOut(fd, block.data, length);
  block.filled.store(0, std::memory_order_release);
  block.pendingRecords = 0;

  HandOver result{written.bytes, records, written.error};
  if (written.error != 0) {
    result.bytes = wholeRecordsPrefix(block.data, written.bytes);
    result.records = recordsIn(block.data, result.bytes);
    if (result.bytes < written.bytes) cutBackTo(fd, base + static_cast<off_t>(result.bytes));
  }
  block.base.store(base + static_cast<off_t>(result.bytes), std::memory_order_release);
  block.handedRecords += result.records;
  return result;
}

}  // namespace

bool BLOCK_BUFFERING_ON = false;

void enableBlockBuffering() { BLOCK_BUFFERING_ON = true; }

void attachBlockBuffer(int unit, int fd, off_t position) {
  OutputBlock* block = blockOf(unit);
  if (!BLOCK_BUFFERING_ON || block == nullptr) return;
  // Gathering one unit and not the other would reorder the pair; a file that
  // cannot be positioned (a pipe) gets its records one by one, so both do.
  if (position < 0 || (unit == UNIT_FULL_LINES && COMPACT_UNGATHERED)) {
    if (unit == UNIT_COMPACT_LINES) COMPACT_UNGATHERED = true;
    COMPACT_BLOCK.fd.store(-1, std::memory_order_release);
    return;
  }
  block->filled.store(0, std::memory_order_relaxed);
  block->pendingRecords = 0;
  block->handedRecords = 0;
  block->base.store(position, std::memory_order_relaxed);
  block->fd.store(fd, std::memory_order_release);
}

void detachBlockBuffer(int unit) {
  OutputBlock* block = blockOf(unit);
  if (block == nullptr) return;
  if (block->filled.load(std::memory_order_relaxed) != 0) {
    throw std::logic_error("unit " + std::to_string(unit) + " detached with records pending");
  }
  block->fd.store(-1, std::memory_order_release);
}

unsigned char* blockSpaceFor(int unit, size_t length) {
  OutputBlock* block = blockOf(unit);
  if (block == nullptr || block->fd.load(std::memory_order_relaxed) < 0) return nullptr;
  if (block->filled.load(std::memory_order_relaxed) + length > OUTPUT_BLOCK_LENGTH) flushPendingRecords();
  return block->data + block->filled.load(std::memory_order_relaxed);
}

void commitBlockRecord(int unit, size_t length) {
  OutputBlock& block = *blockOf(unit);
  ++block.pendingRecords;
  // Release: the record's bytes are in place before the handler can see them.
  block.filled.store(block.filled.load(std::memory_order_relaxed) + length, std::memory_order_release);
}

void flushPendingRecords() {
  OutputBlock& compact = COMPACT_BLOCK;
  OutputBlock& full = FULL_BLOCK;
  if (compact.filled.load(std::memory_order_relaxed) == 0 && full.filled.load(std::memory_order_relaxed) == 0) {
    return;
  }
  const int64_t compactBefore = compact.handedRecords;
  const off_t compactBase = compact.base.load(std::memory_order_relaxed);
  const HandOver compactResult =
      compact.fd.load(std::memory_order_relaxed) >= 0
          ? handOver(compact, compact.filled.load(std::memory_order_relaxed))
          : HandOver{0, 0, 0};

  size_t fullLength = full.filled.load(std::memory_order_relaxed);
  if (compactResult.error != 0) {
    // Only the full records whose compact record reached the file.
    int64_t allowed = compact.handedRecords - full.handedRecords;
    if (allowed < 0) allowed = 0;
    fullLength = recordsPrefix(full.data, fullLength, allowed);
  }
  const HandOver fullResult =
      full.fd.load(std::memory_order_relaxed) >= 0 ? handOver(full, fullLength) : HandOver{0, 0, 0};

  if (fullResult.error != 0) {
    // Record by record, the run would have stopped at this full record, right
    // after writing its compact record: later compact records go again.
    const int64_t keep = full.handedRecords + 1 - compactBefore;
    if (keep >= 0 && keep < compactResult.records) {
      const off_t end = compactBase + static_cast<off_t>(recordsPrefix(compact.data, compactResult.bytes, keep));
      cutBackTo(compact.fd.load(std::memory_order_relaxed), end);
      compact.base.store(end, std::memory_order_release);
      compact.handedRecords = compactBefore + keep;
    }
    raiseFailure(FAIL_WRITE, UNIT_FULL_LINES, fullResult.error);
  }
  if (compactResult.error != 0) raiseFailure(FAIL_WRITE, UNIT_COMPACT_LINES, compactResult.error);
}

void discardPendingRecords() {
  for (OutputBlock* block : {&COMPACT_BLOCK, &FULL_BLOCK}) {
    block->filled.store(0, std::memory_order_release);
    block->pendingRecords = 0;
    block->fd.store(-1, std::memory_order_release);
  }
}

void flushPendingRecordsFromSignal() {
  for (OutputBlock* block : {&COMPACT_BLOCK, &FULL_BLOCK}) {
    const int fd = block->fd.load(std::memory_order_acquire);
    const size_t filled = block->filled.load(std::memory_order_acquire);
    if (fd < 0 || filled == 0) continue;
    // A handover the signal interrupted has moved the file offset past the
    // bytes it wrote; the rest of the block goes on from there.
    const off_t base = block->base.load(std::memory_order_acquire);
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < base || here > base + static_cast<off_t>(filled)) continue;
    const size_t from = static_cast<size_t>(here - base);
    const Written written = writeOut(fd, block->data + from, filled - from);
    if (written.error != 0) {
      cutBackTo(fd, base + static_cast<off_t>(wholeRecordsPrefix(block->data, from + written.bytes)));
    }
    block->filled.store(0, std::memory_order_release);
  }
}

}  // namespace tio
