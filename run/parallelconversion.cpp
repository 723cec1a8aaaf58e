#include "run/parallelconversion.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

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

// A line's power codes and levels pick entries all over TABLOG (128 KB) and
// the level tables (22.6 MB); asked for a few records ahead, they arrive
// while other lines are computed. Only a hint. Inlined into its caller:
// left a function of its own, it has no effect the compiler must keep, and
// g++ drops every call to it.
[[gnu::always_inline]] inline void prefetchTablesOf(const PackedLine& line, const LineSettings& settings) {
  for (const int code : {static_cast<int>(line.LOGCODE1), static_cast<int>(line.LOGCODE2),
                         static_cast<int>(line.LOGCODE3)}) {
    if (isValidPowerCode(code)) __builtin_prefetch(&TABLOG_VALUES[code - 1]);
  }
  if (settings.LINOUT < 0 || !isValidIsotopeCode(line.ISOCODE)) return;
  const LevelTables& levels = *settings.levels;
  const int slot = ISOSLOT(line.ISOCODE);
  for (const int32_t level : {ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)}) {
    if (!isValidLevelIndex(level)) continue;
    __builtin_prefetch(&levels.ETIO[slot - 1][level - 1]);
    __builtin_prefetch(levels.STATETIO[slot - 1][level - 1]);
    __builtin_prefetch(&levels.XJTIO[level - 1]);
  }
}

// Records decoded ahead of the one converted: the wavelength loop's batch
// and the prefetch distance beyond it fit.
constexpr int64_t DECODED_AHEAD = 64;
static_assert(WAVELENGTH_BATCH + PREFETCH_DISTANCE < DECODED_AHEAD &&
              (DECODED_AHEAD & (DECODED_AHEAD - 1)) == 0);

// The wavelengths of records from .. from + count - 1, decoded in the ring
// `decoded` (record at in entry at % DECODED_AHEAD): entry 0 of `computed`
// holds those of the code met last before them, and each new code gets the
// next entry, computed in one loop so that their chains overlap; used[i] is
// the entry of record from + i. `previous` goes on to the last.
[[gnu::always_inline]] inline void wavelengthsOfBatch(const PackedLine* decoded, int64_t from, int64_t count,
                                                      int32_t ifvac, LastWavelengths& previous,
                                                      Wavelengths* computed, int64_t* used) {
  computed[0] = previous.wavelengths;
  int64_t filled = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t iwl = decoded[(from + i) % DECODED_AHEAD].IWL;
    if (!previous.known || iwl != previous.iwl) {
      computed[++filled] = wavelengthsOf(iwl, ifvac);
      previous.iwl = iwl;
      previous.known = true;
    }
    used[i] = filled;
  }
  previous.wavelengths = computed[filled];
}

// Converts records [first, last) of a batch into its slots. Each record is
// decoded once, a wavelength batch and PREFETCH_DISTANCE ahead of its
// conversion. Its table entries are asked for PREFETCH_DISTANCE records
// ahead of its conversion, and those of the first records before anything
// is computed, so that they arrive while the wavelengths are (record by
// record, the system call before a line has pushed them out of the cache).
// Asked for earlier, they would only crowd out each other.
void convertRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                  BatchOutput& output, FullRecords* full, LastWavelengths& previous) {
  PackedLine decoded[DECODED_AHEAD];  // record at in entry at % DECODED_AHEAD
  int64_t decodedTo = first;          // records [first, decodedTo) are decoded
  const auto decodeUpTo = [&](int64_t end) {
    for (end = std::min(end, last); decodedTo < end; ++decodedTo) {
      decoded[decodedTo % DECODED_AHEAD] =
          decodePackedLine(packed + decodedTo * static_cast<int64_t>(PACKED_LINE_LENGTH));
      output.codes[decodedTo] = decoded[decodedTo % DECODED_AHEAD].IWL;
    }
  };
  decodeUpTo(first + PREFETCH_DISTANCE);
  for (int64_t at = first; at < decodedTo; ++at) prefetchTablesOf(decoded[at % DECODED_AHEAD], settings);
  if (previous.ifvac != settings.IFVAC) previous.known = false;
  previous.ifvac = settings.IFVAC;
  for (int64_t from = first; from < last; from += WAVELENGTH_BATCH) {
    const int64_t batch = std::min(last - from, WAVELENGTH_BATCH);
    decodeUpTo(from + batch + PREFETCH_DISTANCE);
    Wavelengths computed[WAVELENGTH_BATCH + 1];
    int64_t used[WAVELENGTH_BATCH];
    wavelengthsOfBatch(decoded, from, batch, settings.IFVAC, previous, computed, used);
    for (int64_t i = 0; i < batch; ++i) {
      const int64_t at = from + i;
      if (at + PREFETCH_DISTANCE < last) {
        prefetchTablesOf(decoded[(at + PREFETCH_DISTANCE) % DECODED_AHEAD], settings);
      }
      const ConvertedLine line = convertLine(decoded[at % DECODED_AHEAD], settings, computed[used[i]]);
      output.outcomes[at] = line.outcome;
      if (line.outcome == LineOutcome::Skipped) output.rejections[at] = line.rejection;
      if (line.outcome != LineOutcome::Converted) continue;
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
ConversionRing::ConversionRing(bool workers)
    : outputs_(new BatchOutput[RING_DEPTH]), fullOutputs_(new FullRecords[RING_DEPTH_FULL]), workers_(workers) {}

ConversionRing::~ConversionRing() { empty(); }

int64_t ConversionRing::oldestRecord() const { return head_ == tail_ ? INT64_MAX : entry(head_).first; }

void ConversionRing::queue(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
                           const LineSettings& settings) {
  if (head_ == tail_) depth_ = !workers_ ? 1 : settings.LINOUT >= 0 ? RING_DEPTH_FULL : RING_DEPTH;
  const int64_t number = tail_;
  QueuedBatch& batch = entry(number);
  count = std::min(count, CONVERSION_BATCH);
  if (count < PARALLEL_FROM || !workersReady()) {
    // Converted here and now: nothing is left to hand out.
    convertRange(packed, 0, count, settings, outputOf(number), fullOf(number), callingThreadLast_);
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
  sigset_t held;
  holdSignalsForWorkers(&held);
  return pool_.start(std::min(usableProcessors(), MOST_THREADS), held,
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
  convertRange(packed, chunk.first, chunk.last, settings, output, full, previous);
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
