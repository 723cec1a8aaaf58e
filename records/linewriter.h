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

#include <cstddef>

namespace tio {

inline constexpr size_t OUTPUT_BLOCK_LENGTH = size_t{1} << 20;
// A block length of one byte: every record is handed over at once.
inline constexpr size_t RECORD_BY_RECORD = 1;

// Takes over units 12 and 14, connected and positioned at their ends. A
// unit's pending records are handed over when they reach blockLength bytes
// (at most OUTPUT_BLOCK_LENGTH), or would pass it with the next record.
// When either file cannot be positioned, every record goes at once.
void openLineWriter(size_t blockLength);

// Frames one record of unit 12 (32 data bytes) or unit 14 (224) into the
// unit's pending block. A unit connected for reading only stops with 47.
void appendLineRecord(int unit, const unsigned char* data, size_t length);

// The same for a record already framed by records/recordframe.h: a compact
// record of 40 bytes or a full record of 232, copied whole into the block.
void appendFramedCompactLine(const unsigned char* framed);
void appendFramedFullLine(const unsigned char* framed);

// Appends `count` lines whose framed records lie back to back: compact
// records at `compact` (40 bytes each) and, unless `full` is null, their full
// records at `full` (232 bytes each). A run of DIRECT_RUN_LENGTH bytes or
// more goes to the system straight from there, after the records pending
// before it, one write a unit; what the files hold after it, on success and
// on every refusal, is what appending the lines one at a time gives.
inline constexpr size_t DIRECT_RUN_LENGTH = size_t{64} << 10;
void appendFramedLineRun(const unsigned char* compact, const unsigned char* full, size_t count);

// Hands every pending record over. A refusal stops the run with 38, the
// files holding exactly the records written one at a time would have left.
void handOverPendingLines();

// From a signal handler (async-signal-safe). The first signal of the run is
// the one that ends it; a later one, of any kind, only asks again. Outside a
// handover it hands the pending records over and returns the first signal:
// the handler ends the process by it. During one it returns 0 and the
// handover, once finished, ends the run by the first signal through
// endBySignal, so no signal ever stops a handover part-way.
int handOverPendingLinesFromSignal(int signalNumber);
void setSignalEnding(void (*endBySignal)(int signalNumber));

// Gives units 12 and 14 back; nothing may be pending.
void closeLineWriter();
// For a failure stop that has nothing more to hand over: forgets the blocks.
void abandonLineWriter();

}  // namespace tio
