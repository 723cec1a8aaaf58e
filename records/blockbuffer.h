#pragma once
// Block-buffered output of units 12 and 14 (FORTBUFFERED on). Whole framed
// records are gathered in one static block per unit, about 1 MiB, and handed
// to the system in one write per block. Off by default: then every record is
// written the moment writeRecord is called and nothing here is used.
//
// Units 12 and 14 receive their records in turns, a compact record and then
// its full record, so record i of unit 14 belongs with record i of unit 12.
// A handover keeps that order: what ends up in the files, on success and on
// every failure, is exactly what writing record by record would leave.
//
// Invariant: a block holds whole records only, and block.filled is raised
// only after a record's bytes are in place, so a signal handler arriving at
// any moment finds nothing but whole records pending.

#include <sys/types.h>

#include <cstddef>

namespace tio {

inline constexpr size_t OUTPUT_BLOCK_LENGTH = size_t{1} << 20;

// Turns block buffering on for the units connected afterwards.
void enableBlockBuffering();
// Read for every record, so kept where the compiler can see it.
extern bool BLOCK_BUFFERING_ON;
inline bool blockBufferingEnabled() { return BLOCK_BUFFERING_ON; }

// Gathers the unit's records from now on: fd is positioned at `position`,
// negative when the file cannot be positioned. Units 12 and 14 are gathered
// only when both can be positioned; other units never are.
void attachBlockBuffer(int unit, int fd, off_t position);
// Stops gathering; the unit's block must have been handed over.
void detachBlockBuffer(int unit);

// Room for a framed record of `length` bytes at the end of the unit's
// block (handing the blocks over first when it is full), or nullptr when
// the unit is not gathered. commitBlockRecord then counts the record in.
unsigned char* blockSpaceFor(int unit, size_t length);
void commitBlockRecord(int unit, size_t length);

// Hands every pending record of units 12 and 14 to the system. A refused
// write stops the run with 38, after cutting the file back to the whole
// records written record by record would have left.
void flushPendingRecords();

// For a failure stop that cannot report any more: forgets pending records.
void discardPendingRecords();

// From a signal handler (async-signal-safe): writes out the whole pending
// records of units 12 and 14, including the rest of a handover that the
// signal interrupted, never a byte twice.
void flushPendingRecordsFromSignal();

}  // namespace tio
