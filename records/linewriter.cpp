#include "records/linewriter.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "records/compactline.h"
#include "records/failure.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/systemfiles.h"
#include "records/unitfile.h"

namespace tio {

namespace {

// What a signal handler reads is kept in lock-free atomics.
struct PendingBlock {
  int unit = 0;
  std::atomic<int> fd{-1};
  bool readOnly = false;
  std::atomic<int64_t> base{-1};    // file offset where data[0] belongs, -1 unknown
  std::atomic<size_t> filled{0};  // bytes of whole records
  std::atomic<int64_t> records{0};
  unsigned char data[OUTPUT_BLOCK_LENGTH];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the signal handler reads these");
static_assert(OUTPUT_BLOCK_LENGTH >= framedLength(FULL_LINE_LENGTH));

PendingBlock COMPACT_BLOCK;  // unit 12
PendingBlock FULL_BLOCK;     // unit 14
size_t BLOCK_LENGTH = RECORD_BY_RECORD;
// The unit of the earliest pending record: a full record whose compact
// record went in the previous handover leads the next one.
int LEADING_UNIT = UNIT_COMPACT_LINES;

volatile sig_atomic_t HANDING_OVER = 0;
// The first signal of the run, 0 before one came: the run ends by it.
volatile sig_atomic_t FIRST_SIGNAL = 0;
void (*END_BY_SIGNAL)(int) = nullptr;

// Who ends the run by a signal that came during a handover.
enum class LateSignal {
  EndsTheRunAfter,   // the program's own handover: the guard's end ends it
  LeftToTheHandler,  // a handover from the signal handler, which ends it
};

// A handover under way, for as long as the guard lives: a signal arriving
// meanwhile only notes itself (handOverPendingLinesFromSignal) and leaves
// the blocks alone. The fences keep the handover's loads and stores between
// the raising and the lowering of the flag. When the guard ends a handover
// of the program's own, the first signal of the run, if one came, ends the
// run there, before any refusal is raised. Async-signal-safe: a
// sig_atomic_t, compiler fences and the ending the run installed.
class HandoverGuard {
 public:
  explicit HandoverGuard(LateSignal late) : late_(late) {
    HANDING_OVER = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~HandoverGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    HANDING_OVER = 0;
    if (late_ == LateSignal::EndsTheRunAfter && FIRST_SIGNAL != 0 && END_BY_SIGNAL != nullptr) {
      END_BY_SIGNAL(FIRST_SIGNAL);
    }
  }
  HandoverGuard(const HandoverGuard&) = delete;
  HandoverGuard& operator=(const HandoverGuard&) = delete;

 private:
  LateSignal late_;
};

PendingBlock& blockOf(int unit) {
  if (unit == UNIT_COMPACT_LINES) return COMPACT_BLOCK;
  if (unit == UNIT_FULL_LINES) return FULL_BLOCK;
  throw std::logic_error("unit " + std::to_string(unit) + " has no line writer");
}

bool nothingPending() {
  return COMPACT_BLOCK.filled.load(std::memory_order_relaxed) == 0 &&
         FULL_BLOCK.filled.load(std::memory_order_relaxed) == 0;
}

// A refused handover: the unit and the system's errno.
struct Refusal {
  int unit;
  int error;
};

void clearBlock(PendingBlock& block, size_t handed) {
  const int64_t base = block.base.load(std::memory_order_relaxed);
  block.filled.store(0, std::memory_order_relaxed);
  block.records.store(0, std::memory_order_relaxed);
  if (base >= 0) block.base.store(base + static_cast<int64_t>(handed), std::memory_order_relaxed);
}

// The whole records bound for one unit in one handover: the unit's pending
// block, or a run of records framed elsewhere (appendFramedLineRun). The
// block gives the descriptor, the file offset and the unit.
struct Outgoing {
  PendingBlock* block;
  const unsigned char* data;
  size_t length;
};

// Offers the outgoing records again one at a time in program order: a
// compact record, then its full record. The unit whose first record came
// earlier starts: a full record whose compact record went in the previous
// handover comes before every pending compact record. Stops at the first
// refusal, whose record writeWhole has cut off again. handed[i] gets the
// bytes of out[i] that went.
Refusal handOverOneByOne(const Outgoing (&out)[2], int leadingUnit, size_t (&handed)[2]) {
  int order[2] = {0, 1};
  if (leadingUnit == UNIT_FULL_LINES) {
    order[0] = 1;
    order[1] = 0;
  }
  Refusal refusal{0, 0};
  bool more = true;
  while (more && refusal.error == 0) {
    more = false;
    for (int k = 0; k < 2 && refusal.error == 0; ++k) {
      const int i = order[k];
      const Outgoing& piece = out[i];
      if (handed[i] >= piece.length) continue;
      const size_t length = framedLength(static_cast<size_t>(loadI32(piece.data + handed[i])));
      const int64_t base = piece.block->base.load(std::memory_order_relaxed);
      const int64_t start = base >= 0 ? base + static_cast<int64_t>(handed[i]) : -1;
      const SystemResult written =
          writeWhole(piece.block->fd.load(std::memory_order_relaxed), start, piece.data + handed[i], length);
      handed[i] += static_cast<size_t>(written.value);
      if (written.refused()) refusal = {piece.block->unit, written.error};
      more = more || handed[i] < piece.length;
    }
  }
  return refusal;
}

// A handover of more than one record was refused (`first`); written[i]
// gives the bytes of out[i] its writes left in unit i's file. The written
// bytes are given back and the records offered again one by one, so the
// space a refused write took is offered again. handed[i] gets the bytes of
// out[i] that stay in the file.
//
// Invariant: when every written byte can be given back, the files then hold
// exactly what handing the outgoing records over one at a time in program
// order (handOverOneByOne) leaves, on success and on every refusal. When a
// cut-back is refused, what could not be given back stays, and in either
// case no full record is in unit 14 without its compact record in unit 12.
// The refusal returned is the replay's, or `first` when the replay meets
// none (a passing EIO) or cannot be made: a refused handover always ends
// the run. Async-signal-safe.
Refusal replayRefusedHandover(const Outgoing (&out)[2], int leadingUnit, Refusal first, size_t (&written)[2],
                              size_t (&handed)[2]) {
  // Unit 14 is given back first: when a cut-back is refused, the bytes it
  // cannot give back stay with every compact record written before them,
  // and unit 14 is never ahead of unit 12.
  bool givenBack = true;
  for (int i = 1; i >= 0 && givenBack; --i) {
    if (written[i] == 0) continue;
    givenBack = !cutBack(out[i].block->fd.load(std::memory_order_relaxed),
                         out[i].block->base.load(std::memory_order_relaxed))
                     .refused();
    if (givenBack) written[i] = 0;
  }
  if (!givenBack) {
    // Bytes that cannot be given back stay: the records they hold are in
    // the file, and the run stops on the original refusal.
    for (int i = 0; i < 2; ++i) handed[i] = written[i];
    return first;
  }
  const Refusal replayed = handOverOneByOne(out, leadingUnit, handed);
  return replayed.error != 0 ? replayed : first;
}

// Hands out[0] (unit 12) and out[1] (unit 14) over, one write each, and
// leaves each block empty, its offset past what went. When the system
// refuses, the bytes the writes left are given back and the records go
// again one by one, so the space a refused write took is offered again: a
// full disk ends with the files of the record-by-record mode. Either way
// the refusal ends the run: one the replay does not meet again (a passing
// EIO) still stops it with 38. `records` counts the records of both.
// Async-signal-safe.
Refusal handOver(const Outgoing (&out)[2], int64_t records, int leadingUnit) {
  size_t handed[2] = {0, 0};
  SystemResult outcome[2] = {{0, 0}, {0, 0}};
  for (int i = 0; i < 2; ++i) {
    if (out[i].length == 0) continue;
    outcome[i] = writeWhole(out[i].block->fd.load(std::memory_order_relaxed),
                            out[i].block->base.load(std::memory_order_relaxed), out[i].data, out[i].length);
    if (outcome[i].refused()) break;
  }
  size_t written[2] = {static_cast<size_t>(outcome[0].value), static_cast<size_t>(outcome[1].value)};
  const int refused = outcome[0].refused() ? 0 : outcome[1].refused() ? 1 : -1;
  Refusal refusal{0, 0};
  if (refused < 0) {
    for (int i = 0; i < 2; ++i) handed[i] = written[i];
  } else if (records == 1) {  // record by record: that one record was refused
    handed[refused] = written[refused];
    refusal = {out[refused].block->unit, outcome[refused].error};
  } else {
    refusal = replayRefusedHandover(out, leadingUnit, {out[refused].block->unit, outcome[refused].error}, written,
                                    handed);
  }
  for (int i = 0; i < 2; ++i) clearBlock(*out[i].block, handed[i]);
  return refusal;
}

// Hands both pending blocks over, compact first. Async-signal-safe.
Refusal handOverBlocks() {
  if (nothingPending()) return {0, 0};
  const int64_t pending = COMPACT_BLOCK.records.load(std::memory_order_relaxed) +
                          FULL_BLOCK.records.load(std::memory_order_relaxed);
  const Outgoing out[2] = {
      {&COMPACT_BLOCK, COMPACT_BLOCK.data, COMPACT_BLOCK.filled.load(std::memory_order_relaxed)},
      {&FULL_BLOCK, FULL_BLOCK.data, FULL_BLOCK.filled.load(std::memory_order_relaxed)},
  };
  return handOver(out, pending, LEADING_UNIT);
}

void attach(PendingBlock& block, int unit) {
  const AppendTarget target = appendTargetOf(unit);
  block.unit = unit;
  block.readOnly = target.readOnly;
  block.filled.store(0, std::memory_order_relaxed);
  block.records.store(0, std::memory_order_relaxed);
  block.base.store(target.position, std::memory_order_relaxed);
  block.fd.store(target.fd, std::memory_order_release);
}

}  // namespace

void openLineWriter(size_t blockLength) {
  attach(COMPACT_BLOCK, UNIT_COMPACT_LINES);
  attach(FULL_BLOCK, UNIT_FULL_LINES);
  // Records that could not be cut back or resumed after a signal must not
  // wait in a block: a file that cannot be positioned gets them one by one.
  const bool positioned = COMPACT_BLOCK.base.load(std::memory_order_relaxed) >= 0 &&
                          FULL_BLOCK.base.load(std::memory_order_relaxed) >= 0;
  if (blockLength > OUTPUT_BLOCK_LENGTH) blockLength = OUTPUT_BLOCK_LENGTH;
  BLOCK_LENGTH = positioned && blockLength > 0 ? blockLength : RECORD_BY_RECORD;
}

namespace {

// A block of one record with nothing else pending: handed over straight
// from where it was framed, as the copy into the block would be.
void handOverAlone(PendingBlock& block, const unsigned char* record, size_t framed) {
  SystemResult outcome{0, 0};
  {
    const HandoverGuard guard(LateSignal::EndsTheRunAfter);
    const int64_t base = block.base.load(std::memory_order_relaxed);
    outcome = writeWhole(block.fd.load(std::memory_order_relaxed), base, record, framed);
    if (base >= 0) block.base.store(base + outcome.value, std::memory_order_relaxed);
  }
  if (outcome.refused()) raiseFailure(FAIL_WRITE, block.unit, outcome.error);
}

// Appends one framed record of `framed` bytes to the block, handing the
// blocks over first when it would not fit and after when it fills the block.
// Inlined with a constant length, the copy is a few moves.
[[gnu::always_inline]] inline void appendFramed(PendingBlock& block, const unsigned char* record, size_t framed) {
  if (block.readOnly) raiseFailure(FAIL_READ_ONLY, block.unit);
  if (framed >= BLOCK_LENGTH && nothingPending()) {
    handOverAlone(block, record, framed);
    return;
  }
  size_t filled = block.filled.load(std::memory_order_relaxed);
  if (filled != 0 && filled + framed > BLOCK_LENGTH) {
    handOverPendingLines();
    filled = 0;
  }
  if (nothingPending()) LEADING_UNIT = block.unit;
  std::memcpy(block.data + filled, record, framed);
  block.records.store(block.records.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // The record's bytes are in place before a handler can count them.
  std::atomic_signal_fence(std::memory_order_release);
  block.filled.store(filled + framed, std::memory_order_relaxed);
  if (filled + framed >= BLOCK_LENGTH) handOverPendingLines();
}

}  // namespace

void appendLineRecord(int unit, const unsigned char* data, size_t length) {
  if (length > FULL_LINE_LENGTH) throw std::logic_error("line record too long");
  unsigned char framed[framedLength(FULL_LINE_LENGTH)];
  appendFramed(blockOf(unit), framed, frameRecord(framed, data, length));
}

void appendFramedCompactLine(const unsigned char* framed) {
  appendFramed(COMPACT_BLOCK, framed, framedLength(COMPACT_LINE_LENGTH));
}

void appendFramedFullLine(const unsigned char* framed) {
  appendFramed(FULL_BLOCK, framed, framedLength(FULL_LINE_LENGTH));
}

namespace {

// Runs a handover with signals held off: a signal arriving during it ends
// the run once it is complete.
template <typename HandOver>
void handOverHoldingSignals(HandOver handOverNow) {
  Refusal refusal{0, 0};
  {
    const HandoverGuard guard(LateSignal::EndsTheRunAfter);
    refusal = handOverNow();
  }
  if (refusal.error != 0) raiseFailure(FAIL_WRITE, refusal.unit, refusal.error);
}

}  // namespace

void handOverPendingLines() {
  if (nothingPending()) return;
  handOverHoldingSignals(handOverBlocks);
}

void appendFramedLineRun(const unsigned char* compact, const unsigned char* full, size_t count) {
  const bool fullLines = full != nullptr;
  const size_t lineLength = framedLength(COMPACT_LINE_LENGTH) + (fullLines ? framedLength(FULL_LINE_LENGTH) : 0);
  // A short run costs less copied than written apart; a unit that may not
  // be written stops at the record where it would one at a time.
  if (BLOCK_LENGTH == RECORD_BY_RECORD || count * lineLength < DIRECT_RUN_LENGTH || COMPACT_BLOCK.readOnly ||
      (fullLines && FULL_BLOCK.readOnly)) {
    for (size_t i = 0; i < count; ++i) {
      appendFramedCompactLine(compact + i * framedLength(COMPACT_LINE_LENGTH));
      if (fullLines) appendFramedFullLine(full + i * framedLength(FULL_LINE_LENGTH));
    }
    return;
  }
  // The records pending came before the run.
  handOverPendingLines();
  const Outgoing out[2] = {
      {&COMPACT_BLOCK, compact, count * framedLength(COMPACT_LINE_LENGTH)},
      {&FULL_BLOCK, full, fullLines ? count * framedLength(FULL_LINE_LENGTH) : 0},
  };
  const int64_t records = static_cast<int64_t>(fullLines ? 2 * count : count);
  handOverHoldingSignals([&] { return handOver(out, records, UNIT_COMPACT_LINES); });
}

// Only the calling thread takes signals (the conversion's workers block
// them all) and the handlers do not nest (each blocks every handled
// signal), so the note needs no lock.
int handOverPendingLinesFromSignal(int signalNumber) {
  if (FIRST_SIGNAL == 0) FIRST_SIGNAL = signalNumber;
  if (HANDING_OVER != 0) return 0;
  {
    const HandoverGuard guard(LateSignal::LeftToTheHandler);
    handOverBlocks();
  }
  return FIRST_SIGNAL;
}

void setSignalEnding(void (*endBySignal)(int)) { END_BY_SIGNAL = endBySignal; }

void closeLineWriter() {
  if (!nothingPending()) throw std::logic_error("line writer closed with records pending");
  abandonLineWriter();
}

void abandonLineWriter() {
  for (PendingBlock* block : {&COMPACT_BLOCK, &FULL_BLOCK}) {
    block->fd.store(-1, std::memory_order_release);
    block->filled.store(0, std::memory_order_relaxed);
    block->records.store(0, std::memory_order_relaxed);
  }
}

}  // namespace tio
