#include "run/parallelconversion.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "run/signals.h"
#include "tables/tables.h"

namespace tio {

namespace {

// Threads at the most, the calling thread included: beyond this the calling
// thread's appending sets the pace.
constexpr unsigned MOST_THREADS = 6;
// Records one thread takes at a time: enough to keep the hand-out cheap.
constexpr int64_t CHUNK = 512;
// Below this many records a batch is converted on the calling thread alone.
constexpr int64_t PARALLEL_FROM = 2048;
// Lines whose wavelengths are computed in one loop before they are converted:
// independent iterations, so the processor overlaps their long chains.
constexpr int64_t WAVELENGTH_BATCH = 32;
// How many records ahead the table entries are asked for.
constexpr int64_t PREFETCH_DISTANCE = 12;

// What the workers fill for each queued batch: record i of the batch at
// index i of every array. A chunk's part of each array starts on a cache
// line of its own, so two threads never write into one line.
struct BatchOutput {
  alignas(64) LineOutcome outcomes[CONVERSION_BATCH];
  alignas(64) int32_t codes[CONVERSION_BATCH];
  alignas(64) double wlsyn[CONVERSION_BATCH];
  alignas(64) unsigned char compact[CONVERSION_BATCH][FRAMED_COMPACT_LENGTH];
  alignas(64) Rejection rejections[CONVERSION_BATCH];  // touched only by skipped lines
};
using FullRecords = unsigned char[CONVERSION_BATCH][FRAMED_FULL_LENGTH];
static_assert(CHUNK * sizeof(LineOutcome) % 64 == 0 && CHUNK * sizeof(int32_t) % 64 == 0 && CHUNK * FRAMED_COMPACT_LENGTH % 64 == 0 &&
              CHUNK * FRAMED_FULL_LENGTH % 64 == 0 && CHUNK * sizeof(Rejection) % 64 == 0);

// Batches the ring holds: enough converted ahead to cover waking a worker
// (on a loaded machine a wake-up takes a quarter of a millisecond, and costs
// the waker a fifth of that), in about 7 MB with LINOUT < 0. With full
// records a batch is 2.3 MB and takes the appending thread four times as
// long, so fewer batches cover the same time.
constexpr int RING_DEPTH = 16;
constexpr int RING_DEPTH_FULL = 3;
// The calling thread wakes a worker only when all sleep and this many
// batches are left converted ahead; the ring refills in one go.
constexpr int WAKE_AT_AHEAD = 4;
constexpr int WAKE_AT_AHEAD_FULL = 1;

BatchOutput OUTPUTS[RING_DEPTH];
alignas(64) FullRecords FULL_OUTPUTS[RING_DEPTH_FULL];

// A line's power codes and levels pick entries all over TABLOG (128 KB) and
// the level tables (22.6 MB); asked for a few records ahead, they arrive
// while other lines are computed. Only a hint.
void prefetchTablesOf(const PackedLine& line, int32_t linout) {
  for (const int code : {static_cast<int>(line.LOGCODE1), static_cast<int>(line.LOGCODE2),
                         static_cast<int>(line.LOGCODE3)}) {
    if (isValidPowerCode(code)) __builtin_prefetch(&TABLOG_VALUES[code - 1]);
  }
  if (linout < 0 || !isValidIsotopeCode(line.ISOCODE)) return;
  const int slot = ISOSLOT(line.ISOCODE);
  for (const int32_t level : {ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)}) {
    if (!isValidLevelIndex(level)) continue;
    __builtin_prefetch(&ETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(STATETIO_TABLE[slot - 1][level - 1]);
    __builtin_prefetch(&XJTIO_TABLE[level - 1]);
  }
}

// The wavelengths of the code met last. They are a function of the code and
// IFVAC alone, and in a dense list most records share their code with the
// record before (86 % of 10^7 lines over 400 nm), so those records take
// them as they are instead of computing the same values again.
struct LastWavelengths {
  int32_t iwl = 0;
  int32_t ifvac = 0;
  bool known = false;
  Wavelengths wavelengths{};
};

// Record by record, the lines converted on the calling thread follow each
// other across calls.
LastWavelengths CALLING_THREAD_LAST;

// Records decoded ahead of the one converted: the wavelength loop's batch
// and the prefetch distance beyond it fit.
constexpr int64_t DECODED_AHEAD = 64;
static_assert(WAVELENGTH_BATCH + PREFETCH_DISTANCE < DECODED_AHEAD &&
              (DECODED_AHEAD & (DECODED_AHEAD - 1)) == 0);

// Converts records [first, last) of a batch into its slots. Each record is
// decoded once, PREFETCH_DISTANCE or more ahead of its conversion, and its
// table entries asked for then: those of the first records before anything
// is computed, so that they arrive while the wavelengths are (record by
// record, the system call before a line has pushed them out of the cache).
void convertRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                  BatchOutput& output, FullRecords* full, LastWavelengths& previous) {
  PackedLine decoded[DECODED_AHEAD];  // record at in entry at % DECODED_AHEAD
  int64_t decodedTo = first;          // records [first, decodedTo) are decoded
  const auto decodeUpTo = [&](int64_t end) {
    for (end = std::min(end, last); decodedTo < end; ++decodedTo) {
      const PackedLine& line = decoded[decodedTo % DECODED_AHEAD] =
          decodePackedLine(packed + decodedTo * static_cast<int64_t>(PACKED_LINE_LENGTH));
      prefetchTablesOf(line, settings.LINOUT);
      output.codes[decodedTo] = line.IWL;
    }
  };
  decodeUpTo(first + PREFETCH_DISTANCE);
  if (previous.ifvac != settings.IFVAC) previous.known = false;
  previous.ifvac = settings.IFVAC;
  for (int64_t from = first; from < last; from += WAVELENGTH_BATCH) {
    const int64_t batch = std::min(last - from, WAVELENGTH_BATCH);
    decodeUpTo(from + batch);
    // Entry 0 holds the wavelengths of the code met last; each new code gets
    // the next entry, computed in one loop so that their chains overlap.
    Wavelengths computed[WAVELENGTH_BATCH + 1];
    int64_t used[WAVELENGTH_BATCH];
    computed[0] = previous.wavelengths;
    int64_t filled = 0;
    for (int64_t i = 0; i < batch; ++i) {
      const int32_t iwl = decoded[(from + i) % DECODED_AHEAD].IWL;
      if (!previous.known || iwl != previous.iwl) {
        computed[++filled] = wavelengthsOf(iwl, settings.IFVAC);
        previous.iwl = iwl;
        previous.known = true;
      }
      used[i] = filled;
    }
    previous.wavelengths = computed[filled];
    for (int64_t i = 0; i < batch; ++i) {
      const int64_t at = from + i;
      decodeUpTo(at + PREFETCH_DISTANCE + 1);
      const ConvertedLine line = convertLine(decoded[at % DECODED_AHEAD], settings, computed[used[i]]);
      output.outcomes[at] = line.outcome;
      if (line.outcome == LineOutcome::Skipped) output.rejections[at] = line.rejection;
      if (line.outcome != LineOutcome::Converted) continue;
      output.wlsyn[at] = line.wlsyn;
      unsigned char* compact = output.compact[at];
      encodeCompactLine(line.compact, compact + FRAME_COUNT_LENGTH);
      closeFrame(compact, COMPACT_LINE_LENGTH);
      if (settings.LINOUT >= 0) {
        unsigned char* record = (*full)[at];
        encodeFullLine(line.full, record + FRAME_COUNT_LENGTH);
        closeFrame(record, FULL_LINE_LENGTH);
      }
    }
  }
}

// The processors this process may run on (its affinity mask, which batch
// systems and taskset narrow), at least 1.
unsigned usableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1u : online;
}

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

// Records [first, last) of batch `batch`, taken by one thread.
struct Chunk {
  int64_t batch;
  int64_t first;
  int64_t last;
};

// The ring of queued batches and the workers that convert them. Batches
// head_ .. tail_ - 1 are queued, and only the calling thread moves head_ and
// tail_; chunks are handed out oldest batch first. Everything else here is
// guarded by mutex_, except the conversion of a chunk, which only the thread
// that took it touches.
//
// Waking a sleeping thread is costly (see RING_DEPTH), so it is rare: the
// calling thread never sleeps while a chunk is left to take anywhere in the
// ring (it converts it itself), and wakes a worker only when every worker
// sleeps and few batches are left converted ahead; a worker that finds more
// waiting than it can take wakes the next.
class ConversionRing {
 public:
  ~ConversionRing() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  bool hasRoom() const { return tail_ - head_ < depth_; }

  int64_t oldestRecord() const { return head_ == tail_ ? INT64_MAX : entry(head_).first; }

  void queue(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
             const LineSettings& settings) {
    if (head_ == tail_) depth_ = settings.LINOUT >= 0 ? RING_DEPTH_FULL : RING_DEPTH;
    const int64_t number = tail_;
    QueuedBatch& batch = entry(number);
    count = std::min(count, CONVERSION_BATCH);
    if (count < PARALLEL_FROM || !workersReady()) {
      // Converted here and now: nothing is left to hand out.
      LastWavelengths& previous = CALLING_THREAD_LAST;
      convertRange(packed, 0, count, settings, outputOf(number), fullOf(number), previous);
      std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
      if (!workers_.empty()) lock.lock();
      batch = {packed, count, available, first, settings, count, count};
      ++tail_;
      return;
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch = {packed, count, available, first, settings, 0, 0};
      ++tail_;
      if (sleepers() == static_cast<int>(workers_.size())) {
        const int wakeAt = depth_ == RING_DEPTH ? WAKE_AT_AHEAD : WAKE_AT_AHEAD_FULL;
        wake = tail_ - head_ - waitingBatches() <= wakeAt;
        if (wake) ++waking_;
      }
    }
    if (wake) work_.notify_one();
  }

  // Waits for the oldest batch, converting chunks nobody has taken meanwhile.
  ConvertedBatch oldest() {
    const int64_t number = head_;
    QueuedBatch& batch = entry(number);
    if (!workers_.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (batch.converted < batch.count) {
        Chunk chunk;
        if (batch.handedOut < batch.count) {
          convertChunk(lock, takeFrom(number, batch));
        } else if (takeAny(&chunk)) {
          convertChunk(lock, chunk);
        } else {
          callerWaiting_ = true;
          done_.wait(lock);
          callerWaiting_ = false;
        }
      }
    }
    const BatchOutput& output = outputOf(number);
    return {batch.packed, batch.count, batch.available, batch.first, output.outcomes, output.codes, output.wlsyn, output.compact,
            *fullOf(number), output.rejections};
  }

  void releaseOldest() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!workers_.empty()) lock.lock();
    ++head_;
  }

  void empty() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!workers_.empty()) {
      lock.lock();
      for (int64_t number = head_; number < tail_; ++number) entry(number).handedOut = entry(number).count;
      while (converting_ > 0) {
        callerWaiting_ = true;
        done_.wait(lock);
        callerWaiting_ = false;
      }
    }
    head_ = tail_;
    handFrom_ = tail_;
  }

 private:
  QueuedBatch& entry(int64_t number) { return batches_[number % depth_]; }
  const QueuedBatch& entry(int64_t number) const { return batches_[number % depth_]; }
  BatchOutput& outputOf(int64_t number) { return OUTPUTS[number % depth_]; }
  FullRecords* fullOf(int64_t number) { return &FULL_OUTPUTS[number % depth_ % RING_DEPTH_FULL]; }

  int sleepers() const { return idle_ - waking_; }

  // Starts the workers once; false when the machine or the system gives none.
  bool workersReady() {
    if (started_) return !workers_.empty();
    started_ = true;
    const unsigned threads = std::min(usableProcessors(), MOST_THREADS);
    // Records are handed over on the calling thread only; a handled signal
    // that lands on a worker is passed on to it (run/signals.h).
    sigset_t all;
    sigset_t previous;
    holdSignalsForWorkers(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers, or none: the calling thread converts the rest.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !workers_.empty();
  }

  // Queued batches with records left to hand out.
  int64_t waitingBatches() {
    int64_t waiting = 0;
    for (int64_t number = std::max(handFrom_, head_); number < tail_; ++number) {
      if (entry(number).handedOut < entry(number).count) ++waiting;
    }
    return waiting;
  }

  // The next chunk of a batch that has records left to hand out.
  Chunk takeFrom(int64_t number, QueuedBatch& batch) {
    const int64_t first = batch.handedOut;
    batch.handedOut = std::min(first + CHUNK, batch.count);
    ++converting_;
    return {number, first, batch.handedOut};
  }

  // The next chunk of the oldest batch that has any left; false when none has.
  bool takeAny(Chunk* chunk) {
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
  void convertChunk(std::unique_lock<std::mutex>& lock, const Chunk& chunk) {
    QueuedBatch& batch = entry(chunk.batch);
    const unsigned char* packed = batch.packed;
    const LineSettings settings = batch.settings;
    BatchOutput& output = outputOf(chunk.batch);
    FullRecords* full = fullOf(chunk.batch);
    lock.unlock();
    LastWavelengths previous;
    convertRange(packed, chunk.first, chunk.last, settings, output, full, previous);
    lock.lock();
    --converting_;
    batch.converted += chunk.last - chunk.first;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      Chunk chunk;
      if (!takeAny(&chunk)) {
        ++idle_;
        work_.wait(lock);
        --idle_;
        if (waking_ > 0) --waking_;
        continue;
      }
      // More than this worker can take soon: one more joins in.
      bool wake = false;
      if (sleepers() > 0 && waitingBatches() > 1) {
        ++waking_;
        wake = true;
      }
      if (wake) work_.notify_one();
      convertChunk(lock, chunk);
      const QueuedBatch& batch = entry(chunk.batch);
      if (callerWaiting_ && (batch.converted == batch.count || converting_ == 0)) done_.notify_one();
    }
  }

  QueuedBatch batches_[RING_DEPTH];
  int64_t depth_ = RING_DEPTH;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t handFrom_ = 0;   // no batch before it has records to hand out
  int converting_ = 0;     // chunks being converted
  int idle_ = 0;           // workers waiting for a chunk
  int waking_ = 0;         // of them, woken and not yet running
  bool callerWaiting_ = false;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;  // chunks to hand out, or stopping
  std::condition_variable done_;  // the calling thread's batch, or the last chunk, converted
};

ConversionRing& ring() {
  static ConversionRing conversions;
  return conversions;
}

}  // namespace

bool conversionRingHasRoom() { return ring().hasRoom(); }

int64_t oldestQueuedRecord() { return ring().oldestRecord(); }

void queueConversion(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
                     const LineSettings& settings) {
  ring().queue(packed, count, available, first, settings);
}

ConvertedBatch oldestConversion() { return ring().oldest(); }

void releaseOldestConversion() { ring().releaseOldest(); }

void emptyConversionRing() { ring().empty(); }

}  // namespace tio
