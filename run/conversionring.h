#pragma once
// Converting many lines at once. The conversion of a batch is pure
// (kernel/batchconversion.h), so the calling thread queues batches of the line
// list's records in a ring and a few worker threads convert them ahead of
// it, in chunks taken in queue order, while the calling thread hands the
// oldest converted batch's records to the line writer in order. Neither
// side waits in the steady state: the workers sleep only when every queued
// batch is taken, the calling thread only when the oldest batch is not done,
// and then it converts that batch's chunks nobody has taken yet itself.
// Every file operation stays on the calling thread, in program order, and
// every byte is what converting line by line gives. Worker threads never
// receive signals and touch no file.
//
// A small batch is converted on the calling thread as it is queued, and so
// is every batch of a ring made without workers; no thread is started
// before a batch is worth it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kernel/batchconversion.h"
#include "kernel/lineconversion.h"
#include "os/systemdoor.h"
#include "run/workerpool.h"

namespace tio {

// A converted batch, record i of it at index i. The framed records lie back
// to back, so a run of converted lines can be written from where it is.
struct ConvertedBatch {
  const unsigned char* packed;  // the records as queued
  int64_t count;
  int64_t available;            // records readable from packed on (count and the rest of their span)
  int64_t first;                // the line list's record number of record 0
  const LineOutcome* outcomes;
  const int32_t* codes;                                 // IWL of each record, as decoded
  const unsigned char (*compact)[FRAMED_COMPACT_LENGTH];  // when converted
  const unsigned char (*full)[FRAMED_FULL_LENGTH];        // when converted and LINOUT >= 0
  const Rejection* rejections;                          // when skipped
};

// A queued batch. Batch n lies in ring entry n % depth.
struct QueuedBatch {
  const unsigned char* packed = nullptr;
  int64_t count = 0;
  int64_t available = 0;
  int64_t first = 0;
  LineSettings settings{};
  int64_t handedOut = 0;  // records taken by a thread (or cancelled)
  int64_t converted = 0;  // records converted
};

// Batches the ring holds: about 9 MB of slots with LINOUT < 0. With full
// records a batch is 2.3 MB and takes the appending thread four times as
// long, so fewer batches cover the same time.
inline constexpr int RING_DEPTH = 16;
inline constexpr int RING_DEPTH_FULL = 3;

// One run's ring of queued batches and the workers that convert them, owned
// by the conversion loop. Its slots (about 9 MB, 5.7 MB more with full
// records) are allocated once, when the ring is made, and left untouched
// until a batch fills them; the workers start with the first batch worth
// them and stop when the ring is destroyed, after it is emptied.
class ConversionRing {
 public:
  // Without workers the calling thread converts each batch as it queues it,
  // and the ring holds one: the records are appended while the bytes just
  // converted are still in the cache.
  // `door` tells how many processors the workers may have, when they start.
  ConversionRing(bool workers, const SystemDoor& door);
  ConversionRing(const ConversionRing&) = delete;
  ConversionRing& operator=(const ConversionRing&) = delete;
  // Empties the ring and stops the workers.
  ~ConversionRing();

  // Whether another batch may be queued.
  bool hasRoom() const { return tail_ - head_ < depth_; }
  // Whether a batch queued before the workers started holds a line beyond
  // the window's end: the loop stops there, and needs no record after it.
  bool windowEndQueued() const { return windowEndQueued_; }
  // The record number of the oldest queued batch's first record; INT64_MAX
  // when none is queued.
  int64_t oldestRecord() const;

  // Queues records packed[0 .. count) (count <= CONVERSION_BATCH), records
  // first .. of the line list, packed[0 .. available) readable; the packed
  // bytes must stay in place until the batch is released or the ring is
  // emptied. A batch may run past the window: each outcome says where its
  // line lies. The ring must have room.
  void queue(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
             const LineSettings& settings);

  // The oldest queued batch, converted (waiting for it if need be). Valid
  // until releaseOldest.
  ConvertedBatch oldest();
  void releaseOldest();

  // Drops every queued batch once no worker is converting any of them: after
  // it the packed bytes may be read over. For a span that ends early.
  void empty();

 private:
  // Records [first, last) of batch `batch`, taken by one thread.
  struct Chunk {
    int64_t batch;
    int64_t first;
    int64_t last;
  };

  QueuedBatch& entry(int64_t number) { return batches_[number % depth_]; }
  const QueuedBatch& entry(int64_t number) const { return batches_[number % depth_]; }
  BatchOutput& outputOf(int64_t number) { return outputs_[number % depth_]; }
  FullRecords* fullOf(int64_t number) { return &fullOutputs_[number % depth_ % RING_DEPTH_FULL]; }

  bool workersReady();
  int64_t waitingBatches();
  Chunk takeFrom(int64_t number, QueuedBatch& batch);
  bool takeAny(Chunk* chunk);
  void convertChunk(std::unique_lock<std::mutex>& lock, const Chunk& chunk);
  void work(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<BatchOutput[]> outputs_;   // RING_DEPTH entries
  std::unique_ptr<FullRecords[]> fullOutputs_;  // RING_DEPTH_FULL entries
  QueuedBatch batches_[RING_DEPTH];
  int64_t depth_ = RING_DEPTH;
  bool workers_;
  const SystemDoor& door_;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t handFrom_ = 0;  // no batch before it has records to hand out
  int converting_ = 0;    // chunks being converted
  bool started_ = false;  // workers were asked for
  bool windowEndQueued_ = false;
  // Record by record, the lines converted on the calling thread follow each
  // other across batches.
  LastWavelengths callingThreadLast_;
  // Last: destroyed first, so no worker outlives the slots it fills.
  WorkerPool pool_;
};

}  // namespace tio
