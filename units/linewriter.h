#pragma once
// The one writer of units 12 and 14. Each converted line's compact record,
// and its full record when there is one, are framed into the unit's pending
// block and handed to the system from there, compact block first. The block
// length is the only difference between the two output modes: one record by
// default (every record is handed over as soon as it is framed, one write
// each), about 1 MiB with FORTBUFFERED.
//
// Record i of unit 14 belongs with record i of unit 12, and what a handover
// leaves in the files, on success and on every refusal, is what handing the
// records over one at a time in program order (compact, full, compact, ...)
// would leave.
//
// Invariant: a pending block holds whole records only; its filled count is
// raised only after a record's bytes are in place, so a signal handler
// arriving at any moment finds nothing but whole records pending.
//
// The writer knows nothing of signals. A signal handler's handover
// (handOverFromSignal) gives way while one of the program's own is under
// way, and the writer calls the run's afterHandover when that one ends: the
// run (run/signals.h) decides there whether a signal that came meanwhile
// ends it.

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "units/unitfile.h"

namespace tio {

inline constexpr size_t OUTPUT_BLOCK_LENGTH = size_t{1} << 20;
// A block length of one byte: every record is handed over at once.
inline constexpr size_t RECORD_BY_RECORD = 1;
// A run of appended lines this long or longer goes to the system straight
// from where it was framed (appendFramedLineRun).
inline constexpr size_t DIRECT_RUN_LENGTH = size_t{64} << 10;

class LineWriter {
 public:
  // Called at the end of every handover of the program's own, outside it.
  // Async-signal-safe, as a handover may be the signal handler's own.
  using AfterHandover = void (*)();

  // Takes over units 12 and 14, connected and positioned at their ends; they
  // must outlive the writer. A unit's pending records are handed over when
  // they reach blockLength bytes (at most OUTPUT_BLOCK_LENGTH), or would pass
  // it with the next record. When either file cannot be positioned, every
  // record goes at once. About 2 MiB: make it once per run, on the heap.
  LineWriter(const UnitFile& compactLines, const UnitFile& fullLines, size_t blockLength,
             AfterHandover afterHandover = nullptr);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Frames one record of unit 12 (32 data bytes) or unit 14 (224) into the
  // unit's pending block. A unit connected for reading only stops with 47.
  void appendLineRecord(int unit, const unsigned char* data, size_t length);

  // The same for a record already framed by records/recordframe.h: a compact
  // record of 40 bytes or a full record of 232, copied whole into the block.
  void appendFramedCompactLine(const unsigned char* framed);
  void appendFramedFullLine(const unsigned char* framed);

  // Appends `count` lines whose framed records lie back to back: compact
  // records at `compact` (40 bytes each) and, unless `full` is null, their
  // full records at `full` (232 bytes each). A run of DIRECT_RUN_LENGTH bytes
  // or more goes to the system straight from there, after the records
  // pending before it, one write a unit; what the files hold after it, on
  // success and on every refusal, is what appending the lines one at a time
  // gives.
  void appendFramedLineRun(const unsigned char* compact, const unsigned char* full, size_t count);

  // Hands every pending record over. A refusal stops the run with 38, the
  // files holding exactly the records written one at a time would have left.
  void handOverPendingLines();

  // From a signal handler (async-signal-safe), on the thread that appends:
  // hands the pending records over and returns true, unless a handover of
  // the program's own is under way; then it returns false at once, and that
  // handover, once finished, calls afterHandover.
  bool handOverFromSignal();

  // Gives units 12 and 14 back; nothing may be pending.
  void close();
  // For a failure stop that has nothing more to hand over: forgets the blocks.
  void abandon();

  // One unit's pending records, as the handover functions of linewriter.cpp
  // take them. What a signal handler reads is kept in lock-free atomics.
  struct PendingBlock {
    int unit = 0;
    std::atomic<int> fd{-1};
    // The door the unit's file was opened through, null for a unit not
    // connected: set with fd, before a handler can see the block.
    std::atomic<SystemDoor*> door{nullptr};
    bool readOnly = false;
    int writeRefusal = 0;  // the errno of the refused open for writing, for failure 47
    std::atomic<int64_t> base{-1};    // file offset where data[0] belongs, -1 unknown
    std::atomic<size_t> filled{0};    // bytes of whole records
    std::atomic<int64_t> records{0};
    unsigned char data[OUTPUT_BLOCK_LENGTH];  // left unset: only filled bytes are read
  };

 private:
  class HandoverGuard;

  bool nothingPending() const;
  void appendFramed(PendingBlock& block, const unsigned char* record, size_t framed);
  void handOverAlone(PendingBlock& block, const unsigned char* record, size_t framed);
  template <typename HandOver>
  void handOverHoldingSignals(HandOver handOverNow);
  void endedHandover() const;

  PendingBlock compact_;  // unit 12
  PendingBlock full_;     // unit 14
  size_t blockLength_;
  // The unit of the earliest pending record: a full record whose compact
  // record went in the previous handover leads the next one.
  int leadingUnit_ = UNIT_COMPACT_LINES;
  volatile sig_atomic_t handingOver_ = 0;
  AfterHandover afterHandover_;
};

}  // namespace tio
