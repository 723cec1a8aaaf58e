#include "units/linewriter.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "os/systemdoor.h"
#include "records/compactline.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "units/failure.h"

namespace tio {

using PendingBlock = LineWriter::PendingBlock;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free,
              "the signal handler reads these");
static_assert(OUTPUT_BLOCK_LENGTH >= framedLength(FULL_LINE_LENGTH));

namespace {

bool blockIsEmpty(const PendingBlock& block) { return block.filled.load(std::memory_order_relaxed) == 0; }

// Writes bytes[0, length) to the block's unit at `start` (-1: unknown),
// through the door its file was opened with. Async-signal-safe.
SystemResult writeToUnit(const PendingBlock& block, int64_t start, const void* bytes, size_t length) {
  return block.door.load(std::memory_order_relaxed)
      ->writeWhole(block.fd.load(std::memory_order_relaxed), start, bytes, length);
}
// Cuts the block's unit back to `end`, the same way. Async-signal-safe.
SystemResult cutUnitBack(const PendingBlock& block, int64_t end) {
  return block.door.load(std::memory_order_relaxed)->cutBack(block.fd.load(std::memory_order_relaxed), end);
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
      const SystemResult written = writeToUnit(*piece.block, start, piece.data + handed[i], length);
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
    givenBack = !cutUnitBack(*out[i].block, out[i].block->base.load(std::memory_order_relaxed)).refused();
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
    outcome[i] = writeToUnit(*out[i].block, out[i].block->base.load(std::memory_order_relaxed), out[i].data,
                             out[i].length);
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
Refusal handOverBlocks(PendingBlock& compact, PendingBlock& full, int leadingUnit) {
  if (blockIsEmpty(compact) && blockIsEmpty(full)) return {0, 0};
  const int64_t pending =
      compact.records.load(std::memory_order_relaxed) + full.records.load(std::memory_order_relaxed);
  const Outgoing out[2] = {
      {&compact, compact.data, compact.filled.load(std::memory_order_relaxed)},
      {&full, full.data, full.filled.load(std::memory_order_relaxed)},
  };
  return handOver(out, pending, leadingUnit);
}

void attach(PendingBlock& block, const UnitFile& file) {
  block.unit = file.unit();
  block.readOnly = file.readOnly();
  block.writeRefusal = file.writeRefusal();
  block.filled.store(0, std::memory_order_relaxed);
  block.records.store(0, std::memory_order_relaxed);
  block.base.store(file.position(), std::memory_order_relaxed);
  block.door.store(file.connected() ? &file.door() : nullptr, std::memory_order_relaxed);
  block.fd.store(file.descriptor(), std::memory_order_release);
}

// Records that could not be cut back or resumed after a signal must not
// wait in a block: a file that cannot be positioned gets them one by one.
size_t blockLengthFor(const PendingBlock& compact, const PendingBlock& full, size_t asked) {
  const bool positioned =
      compact.base.load(std::memory_order_relaxed) >= 0 && full.base.load(std::memory_order_relaxed) >= 0;
  if (asked > OUTPUT_BLOCK_LENGTH) asked = OUTPUT_BLOCK_LENGTH;
  return positioned && asked > 0 ? asked : RECORD_BY_RECORD;
}

}  // namespace

// A handover under way, for as long as the guard lives: a signal arriving
// meanwhile finds handingOver set and leaves the blocks alone. The fences
// keep the handover's loads and stores between the raising and the lowering
// of the flag. The guard only raises and lowers it; what a signal that came
// meanwhile does is the next step of the caller (endedHandover).
// Async-signal-safe: a sig_atomic_t and compiler fences.
class LineWriter::HandoverGuard {
 public:
  explicit HandoverGuard(LineWriter& writer) : writer_(writer) {
    writer_.handingOver_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~HandoverGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writer_.handingOver_ = 0;
  }
  HandoverGuard(const HandoverGuard&) = delete;
  HandoverGuard& operator=(const HandoverGuard&) = delete;

 private:
  LineWriter& writer_;
};

// After each handover of the program's own, before its refusal is raised:
// the run's afterHandover, where a signal that came during it ends the run.
void LineWriter::endedHandover() const {
  if (afterHandover_ != nullptr) afterHandover_();
}

LineWriter::LineWriter(const UnitFile& compactLines, const UnitFile& fullLines, size_t blockLength,
                       AfterHandover afterHandover)
    : blockLength_(RECORD_BY_RECORD), afterHandover_(afterHandover) {
  attach(compact_, compactLines);
  attach(full_, fullLines);
  blockLength_ = blockLengthFor(compact_, full_, blockLength);
}

bool LineWriter::nothingPending() const { return blockIsEmpty(compact_) && blockIsEmpty(full_); }

// A block of one record with nothing else pending: handed over straight
// from where it was framed, as the copy into the block would be.
void LineWriter::handOverAlone(PendingBlock& block, const unsigned char* record, size_t framed) {
  SystemResult outcome{0, 0};
  {
    const HandoverGuard guard(*this);
    const int64_t base = block.base.load(std::memory_order_relaxed);
    outcome = writeToUnit(block, base, record, framed);
    if (base >= 0) block.base.store(base + outcome.value, std::memory_order_relaxed);
  }
  endedHandover();
  if (outcome.refused()) raiseFailure(FAIL_WRITE, block.unit, outcome.error);
}

// Appends one framed record of `framed` bytes to the block, handing the
// blocks over first when it would not fit and after when it fills the block.
// Inlined with a constant length, the copy is a few moves.
[[gnu::always_inline]] inline void LineWriter::appendFramed(PendingBlock& block, const unsigned char* record,
                                                            size_t framed) {
  if (block.readOnly) raiseFailure(FAIL_READ_ONLY, block.unit, block.writeRefusal);
  if (framed >= blockLength_ && nothingPending()) {
    handOverAlone(block, record, framed);
    return;
  }
  size_t filled = block.filled.load(std::memory_order_relaxed);
  if (filled != 0 && filled + framed > blockLength_) {
    handOverPendingLines();
    filled = 0;
  }
  if (nothingPending()) leadingUnit_ = block.unit;
  std::memcpy(block.data + filled, record, framed);
  block.records.store(block.records.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // The record's bytes are in place before a handler can count them.
  std::atomic_signal_fence(std::memory_order_release);
  block.filled.store(filled + framed, std::memory_order_relaxed);
  if (filled + framed >= blockLength_) handOverPendingLines();
}

void LineWriter::appendLineRecord(int unit, const unsigned char* data, size_t length) {
  if (length > FULL_LINE_LENGTH) throw std::logic_error("line record too long");
  if (unit != UNIT_COMPACT_LINES && unit != UNIT_FULL_LINES) {
    throw std::logic_error("unit " + std::to_string(unit) + " has no line writer");
  }
  unsigned char framed[framedLength(FULL_LINE_LENGTH)];
  appendFramed(unit == UNIT_COMPACT_LINES ? compact_ : full_, framed, frameRecord(framed, data, length));
}

void LineWriter::appendFramedCompactLine(const unsigned char* framed) {
  appendFramed(compact_, framed, framedLength(COMPACT_LINE_LENGTH));
}

void LineWriter::appendFramedFullLine(const unsigned char* framed) {
  appendFramed(full_, framed, framedLength(FULL_LINE_LENGTH));
}

// Runs a handover of the program's own: a signal arriving during it ends
// the run once it is complete, before its refusal is raised.
template <typename HandOver>
void LineWriter::handOverHoldingSignals(HandOver handOverNow) {
  Refusal refusal{0, 0};
  {
    const HandoverGuard guard(*this);
    refusal = handOverNow();
  }
  endedHandover();
  if (refusal.error != 0) raiseFailure(FAIL_WRITE, refusal.unit, refusal.error);
}

void LineWriter::handOverPendingLines() {
  if (nothingPending()) return;
  handOverHoldingSignals([this] { return handOverBlocks(compact_, full_, leadingUnit_); });
}

void LineWriter::appendFramedLineRun(const unsigned char* compact, const unsigned char* full, size_t count) {
  const bool fullLines = full != nullptr;
  const size_t lineLength = framedLength(COMPACT_LINE_LENGTH) + (fullLines ? framedLength(FULL_LINE_LENGTH) : 0);
  if (blockLength_ == RECORD_BY_RECORD && nothingPending() && !compact_.readOnly && !(fullLines && full_.readOnly)) {
    // Record by record with nothing pending, as appendFramed would do for
    // each: every record goes alone from where it was framed, and nothing
    // is ever left pending, so its checks are made once for the run.
    for (size_t i = 0; i < count; ++i) {
      handOverAlone(compact_, compact + i * framedLength(COMPACT_LINE_LENGTH), framedLength(COMPACT_LINE_LENGTH));
      if (fullLines) handOverAlone(full_, full + i * framedLength(FULL_LINE_LENGTH), framedLength(FULL_LINE_LENGTH));
    }
    return;
  }
  // A short run costs less copied than written apart; a unit that may not
  // be written stops at the record where it would one at a time.
  if (blockLength_ == RECORD_BY_RECORD || count * lineLength < DIRECT_RUN_LENGTH || compact_.readOnly ||
      (fullLines && full_.readOnly)) {
    for (size_t i = 0; i < count; ++i) {
      appendFramedCompactLine(compact + i * framedLength(COMPACT_LINE_LENGTH));
      if (fullLines) appendFramedFullLine(full + i * framedLength(FULL_LINE_LENGTH));
    }
    return;
  }
  // The records pending came before the run.
  handOverPendingLines();
  const Outgoing out[2] = {
      {&compact_, compact, count * framedLength(COMPACT_LINE_LENGTH)},
      {&full_, full, fullLines ? count * framedLength(FULL_LINE_LENGTH) : 0},
  };
  const int64_t records = static_cast<int64_t>(fullLines ? 2 * count : count);
  handOverHoldingSignals([&] { return handOver(out, records, UNIT_COMPACT_LINES); });
}

// Signals are taken on the appending thread alone and the handlers do not
// nest (run/signals.h), so the check needs no lock.
bool LineWriter::handOverFromSignal() {
  if (handingOver_ != 0) return false;
  // The handler ends the run itself: no endedHandover here.
  const HandoverGuard guard(*this);
  handOverBlocks(compact_, full_, leadingUnit_);
  return true;
}

void LineWriter::close() {
  if (!nothingPending()) throw std::logic_error("line writer closed with records pending");
  abandon();
}

void LineWriter::abandon() {
  for (PendingBlock* block : {&compact_, &full_}) {
    block->fd.store(-1, std::memory_order_release);
    block->filled.store(0, std::memory_order_relaxed);
    block->records.store(0, std::memory_order_relaxed);
  }
}

}  // namespace tio
