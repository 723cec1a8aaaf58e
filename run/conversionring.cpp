#include "run/conversionring.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "records/linelist.h"
#include "records/littleendian.h"
#include "run/signals.h"

namespace tio {

namespace {

// Threads at the most, the calling thread included: beyond this the calling
// thread's appending sets the pace.
constexpr unsigned MOST_THREADS = 6;
// Records one thread takes at a time: enough to keep the hand-out cheap.
constexpr int64_t CHUNK = 512;
// Below this many records a batch is converted on the calling thread alone.
constexpr int64_t PARALLEL_FROM = 2048;
static_assert(CHUNK * sizeof(LineOutcome) % 64 == 0 && CHUNK * sizeof(int32_t) % 64 == 0 &&
              CHUNK * FRAMED_COMPACT_LENGTH % 64 == 0 && CHUNK * FRAMED_FULL_LENGTH % 64 == 0 &&
              CHUNK * sizeof(Rejection) % 64 == 0);

// The ring holds enough batches converted ahead (RING_DEPTH) to cover waking
// a worker: on a loaded machine a wake-up takes a quarter of a millisecond,
// and costs the waker a fifth of that. The calling thread wakes a worker only
// when all sleep and this many batches are left converted ahead; the ring
// refills in one go.
constexpr int WAKE_AT_AHEAD = 4;
constexpr int WAKE_AT_AHEAD_FULL = 1;

// The records of a batch up to its first line beyond the window's end, that
// line included: the loop stops there, so none after it is converted. A
// window of a few lines thus converts them on the calling thread, and no
// thread is started for records nobody appends.
int64_t throughWindowEnd(const unsigned char* packed, int64_t count, int32_t iwlend) {
  for (int64_t i = 0; i < count; ++i) {
    if (loadI32(packed + i * static_cast<int64_t>(PACKED_LINE_LENGTH) + OFFSET_IWL) > iwlend) return i + 1;
  }
  return count;
}

}  // namespace

// The ring of queued batches and the workers that convert them. Batches
// head_ .. tail_ - 1 are queued, and only the calling thread moves head_ and
// tail_; chunks are handed out oldest batch first. Everything else here is
// guarded by the pool's mutex, except the conversion of a chunk, which only
// the thread that took it touches.
//
// Waking a sleeping thread is costly (see RING_DEPTH), so it is rare: the
// calling thread never sleeps while a chunk is left to take anywhere in the
// ring (it converts it itself), and wakes a worker only when every worker
// sleeps and few batches are left converted ahead; a worker that finds more
// waiting than it can take wakes the next.

// Left uninitialised: a slot is written before it is read, and pages no
// batch reaches are never touched.
ConversionRing::ConversionRing(bool workers, const SystemDoor& door)
    : outputs_(new BatchOutput[RING_DEPTH]),
      fullOutputs_(new FullRecords[RING_DEPTH_FULL]),
      workers_(workers),
      door_(door) {}

ConversionRing::~ConversionRing() { empty(); }

int64_t ConversionRing::oldestRecord() const { return head_ == tail_ ? INT64_MAX : entry(head_).first; }

void ConversionRing::queue(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
                           const LineSettings& settings) {
  if (head_ == tail_) depth_ = !workers_ ? 1 : settings.fullOutput == FullOutput::On ? RING_DEPTH_FULL : RING_DEPTH;
  const int64_t number = tail_;
  QueuedBatch& batch = entry(number);
  count = std::min(count, CONVERSION_BATCH);
  // Until the workers are started, a batch the window ends in is cut there.
  if (workers_ && !started_) {
    const int64_t through = throughWindowEnd(packed, count, settings.IWLEND);
    windowEndQueued_ = windowEndQueued_ ||
                       (through > 0 && loadI32(packed + (through - 1) * static_cast<int64_t>(PACKED_LINE_LENGTH) +
                                               OFFSET_IWL) > settings.IWLEND);
    count = through;
  }
  if (count < PARALLEL_FROM || !workersReady()) {
    // Converted here and now: nothing is left to hand out.
    convertBatchRange(packed, 0, count, settings, outputOf(number), fullOf(number), callingThreadLast_);
    std::unique_lock<std::mutex> lock(pool_.mutex(), std::defer_lock);
    if (pool_.running()) lock.lock();
    batch = {packed, count, available, first, settings, count, count};
    ++tail_;
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(pool_.mutex());
    batch = {packed, count, available, first, settings, 0, 0};
    ++tail_;
    if (pool_.sleepers() == pool_.size()) {
      const int wakeAt = depth_ == RING_DEPTH ? WAKE_AT_AHEAD : WAKE_AT_AHEAD_FULL;
      wake = tail_ - head_ - waitingBatches() <= wakeAt;
      if (wake) pool_.markWaking();
    }
  }
  if (wake) pool_.notifyOne();
}

// Waits for the oldest batch, converting chunks nobody has taken meanwhile.
ConvertedBatch ConversionRing::oldest() {
  const int64_t number = head_;
  QueuedBatch& batch = entry(number);
  if (pool_.running()) {
    std::unique_lock<std::mutex> lock(pool_.mutex());
    while (batch.converted < batch.count) {
      Chunk chunk;
      if (batch.handedOut < batch.count) {
        convertChunk(lock, takeFrom(number, batch));
      } else if (takeAny(&chunk)) {
        convertChunk(lock, chunk);
      } else {
        pool_.waitForWorker(lock);
      }
    }
  }
  const BatchOutput& output = outputOf(number);
  return {batch.packed,  batch.count,    batch.available, batch.first,
          output.outcomes, output.codes, output.compact,  *fullOf(number), output.rejections};
}

void ConversionRing::releaseOldest() {
  std::unique_lock<std::mutex> lock(pool_.mutex(), std::defer_lock);
  if (pool_.running()) lock.lock();
  ++head_;
}

void ConversionRing::empty() {
  std::unique_lock<std::mutex> lock(pool_.mutex(), std::defer_lock);
  if (pool_.running()) {
    lock.lock();
    for (int64_t number = head_; number < tail_; ++number) entry(number).handedOut = entry(number).count;
    while (converting_ > 0) pool_.waitForWorker(lock);
  }
  head_ = tail_;
  handFrom_ = tail_;
}

// Starts the workers once; false when the machine or the system gives none.
bool ConversionRing::workersReady() {
  if (started_ || !workers_) return pool_.running();
  started_ = true;
  // Records are handed over on the calling thread only; a handled signal
  // that lands on a worker is passed on to it (run/signals.h).
  return pool_.start(std::min(door_.usableProcessors(), MOST_THREADS), signalsWorkersTake(),
                     [this](std::unique_lock<std::mutex>& lock) { work(lock); });
}

// Queued batches with records left to hand out.
int64_t ConversionRing::waitingBatches() {
  int64_t waiting = 0;
  for (int64_t number = std::max(handFrom_, head_); number < tail_; ++number) {
    if (entry(number).handedOut < entry(number).count) ++waiting;
  }
  return waiting;
}

// The next chunk of a batch that has records left to hand out.
ConversionRing::Chunk ConversionRing::takeFrom(int64_t number, QueuedBatch& batch) {
  const int64_t first = batch.handedOut;
  batch.handedOut = std::min(first + CHUNK, batch.count);
  ++converting_;
  return {number, first, batch.handedOut};
}

// The next chunk of the oldest batch that has any left; false when none has.
bool ConversionRing::takeAny(Chunk* chunk) {
  handFrom_ = std::max(handFrom_, head_);
  for (; handFrom_ < tail_; ++handFrom_) {
    QueuedBatch& batch = entry(handFrom_);
    if (batch.handedOut < batch.count) {
      *chunk = takeFrom(handFrom_, batch);
      return true;
    }
  }
  return false;
}

// Converts a chunk taken under the lock, with the lock released.
void ConversionRing::convertChunk(std::unique_lock<std::mutex>& lock, const Chunk& chunk) {
  QueuedBatch& batch = entry(chunk.batch);
  const unsigned char* packed = batch.packed;
  const LineSettings settings = batch.settings;
  BatchOutput& output = outputOf(chunk.batch);
  FullRecords* full = fullOf(chunk.batch);
  lock.unlock();
  LastWavelengths previous;
  convertBatchRange(packed, chunk.first, chunk.last, settings, output, full, previous);
  lock.lock();
  --converting_;
  batch.converted += chunk.last - chunk.first;
}

// A worker's loop, the pool's mutex held.
void ConversionRing::work(std::unique_lock<std::mutex>& lock) {
  while (!pool_.stopping()) {
    Chunk chunk;
    if (!takeAny(&chunk)) {
      pool_.sleep(lock);
      continue;
    }
    // More than this worker can take soon: one more joins in.
    bool wake = false;
    if (pool_.sleepers() > 0 && waitingBatches() > 1) {
      pool_.markWaking();
      wake = true;
    }
    if (wake) pool_.notifyOne();
    convertChunk(lock, chunk);
    const QueuedBatch& batch = entry(chunk.batch);
    if (pool_.ownerWaiting() && (batch.converted == batch.count || converting_ == 0)) pool_.notifyOwner();
  }
}

}  // namespace tio
