#include "run/parallelconversion.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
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

// Two batches alternate: one converted by the workers while the calling
// thread appends the other's records.
ConvertedSlot SLOTS[2][CONVERSION_BATCH];
Rejection REJECTIONS[2][CONVERSION_BATCH];
unsigned char FULL_RECORDS[2][CONVERSION_BATCH][framedLength(FULL_LINE_LENGTH)];

// A line's power codes and levels pick entries all over TABLOG (128 KB) and
// the level tables (22.6 MB); asked for a few records ahead, they arrive
// while other lines are computed. Only a hint.
void prefetchTablesOf(const unsigned char* packed, int32_t linout) {
  const PackedLine line = decodePackedLine(packed);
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

// Converts records [first, last) of a batch into its slots. The table
// entries of the first records are asked for before anything is computed,
// so that they arrive while the wavelengths are (record by record, the
// system call before a line has pushed them out of the cache); those of
// later records PREFETCH_DISTANCE ahead.
void convertRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                  int buffer, LastWavelengths& previous) {
  const auto recordAt = [&](int64_t at) { return packed + at * static_cast<int64_t>(PACKED_LINE_LENGTH); };
  for (int64_t at = first; at < std::min(last, first + PREFETCH_DISTANCE); ++at) {
    prefetchTablesOf(recordAt(at), settings.LINOUT);
  }
  if (previous.ifvac != settings.IFVAC) previous.known = false;
  previous.ifvac = settings.IFVAC;
  for (int64_t from = first; from < last; from += WAVELENGTH_BATCH) {
    const int64_t batch = std::min(last - from, WAVELENGTH_BATCH);
    // Entry 0 holds the wavelengths of the code met last; each new code gets
    // the next entry, computed in one loop so that their chains overlap.
    Wavelengths computed[WAVELENGTH_BATCH + 1];
    int64_t used[WAVELENGTH_BATCH];
    computed[0] = previous.wavelengths;
    int64_t filled = 0;
    for (int64_t i = 0; i < batch; ++i) {
      const int32_t iwl = loadI32(recordAt(from + i) + OFFSET_IWL);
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
      if (at + PREFETCH_DISTANCE < last) prefetchTablesOf(recordAt(at + PREFETCH_DISTANCE), settings.LINOUT);
      ConvertedSlot& slot = SLOTS[buffer][at];
      const ConvertedLine line = convertPackedLine(recordAt(at), settings, computed[used[i]]);
      slot.outcome = line.outcome;
      if (line.outcome == LineOutcome::Skipped) REJECTIONS[buffer][at] = line.rejection;
      if (line.outcome != LineOutcome::Converted) continue;
      slot.wlsyn = line.full.wlsyn;
      encodeCompactLine(line.compact, slot.compact + FRAME_COUNT_LENGTH);
      closeFrame(slot.compact, COMPACT_LINE_LENGTH);
      if (settings.LINOUT >= 0) {
        unsigned char* full = FULL_RECORDS[buffer][at];
        encodeFullLine(line.full, full + FRAME_COUNT_LENGTH);
        closeFrame(full, FULL_LINE_LENGTH);
      }
    }
  }
}

// The batch being converted, and the chunks still to hand out.
struct Batch {
  const unsigned char* packed = nullptr;
  int64_t count = 0;
  LineSettings settings{};
  int buffer = 0;
  std::atomic<int64_t> nextChunk{0};
};

// Takes chunks of the batch until none is left.
void convertChunks(Batch& batch) {
  for (;;) {
    const int64_t first = batch.nextChunk.fetch_add(CHUNK, std::memory_order_relaxed);
    if (first >= batch.count) return;
    LastWavelengths previous;
    convertRange(batch.packed, first, std::min(first + CHUNK, batch.count), batch.settings, batch.buffer, previous);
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

class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Starts the workers once; false when the machine or the system gives none.
  bool ready() {
    if (started_) return !workers_.empty();
    started_ = true;
    const unsigned threads = std::min(usableProcessors(), MOST_THREADS);
    // Signals go to the calling thread only: it alone hands records over.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers, or none: the calling thread converts the rest.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !workers_.empty();
  }

  // Hands the batch to the workers and returns at once.
  void start(Batch& batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch_ = &batch;
      busy_ = workers_.size();
      ++generation_;
    }
    wake_.notify_all();
  }

  // Waits until every worker is done with the batch started last.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    batch_ = nullptr;
  }

 private:
  void work() {
    uint64_t seen = 0;
    for (;;) {
      Batch* batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        batch = batch_;
      }
      convertChunks(*batch);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Batch* batch_ = nullptr;
  size_t busy_ = 0;
  uint64_t generation_ = 0;
  bool started_ = false;
  bool stopping_ = false;
};

WorkerPool& pool() {
  static WorkerPool workers;
  return workers;
}

Batch BATCH;
int CURRENT = 1;           // the slots buffer of the batch started last
bool IN_FLIGHT = false;    // whether the workers have a batch

}  // namespace

void startConversion(const unsigned char* packed, int64_t count, const LineSettings& settings) {
  if (IN_FLIGHT) finishConversion();
  CURRENT = 1 - CURRENT;
  count = std::min(count, CONVERSION_BATCH);
  if (count < PARALLEL_FROM || !pool().ready()) {
    convertRange(packed, 0, count, settings, CURRENT, CALLING_THREAD_LAST);
    return;
  }
  BATCH.packed = packed;
  BATCH.count = count;
  BATCH.settings = settings;
  BATCH.buffer = CURRENT;
  BATCH.nextChunk.store(0, std::memory_order_relaxed);
  pool().start(BATCH);
  IN_FLIGHT = true;
}

ConvertedBatch finishConversion() {
  if (IN_FLIGHT) {
    // The calling thread, done with the batch before, takes the chunks the
    // workers have not reached yet.
    convertChunks(BATCH);
    pool().finish();
    IN_FLIGHT = false;
  }
  return {SLOTS[CURRENT], REJECTIONS[CURRENT], FULL_RECORDS[CURRENT]};
}

}  // namespace tio
