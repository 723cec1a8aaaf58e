#pragma once
// FORTBUFFERED, and the parsing of every on/off setting (run/runsettings.h).
// It chooses the blocks in which the conversion writes units 12 and 14: one
// record at a time (off) or about 1 MiB (on), and whether worker threads
// convert ahead of the writing (on). Unit 11 is read 1 MiB at a time either way. Files,
// report and exit status are the same either way.
//   on:  1, yes, true, on (any case)
//   off: unset, empty, 0, no, false, off (any case)
// Blanks around the value are dropped, as around a unit file's name.
// Any other value is refused before any file is touched (failure 70).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tio {

// The block sizes of a run: the only thing the setting decides.
struct TransferBlocks {
  int64_t lineRecords;  // records of unit 11 per read
  size_t outputLength;  // pending bytes of unit 12 or 14 that start a handover
  // Worker threads convert batches ahead of the appending. Record by record
  // the system calls set the pace: with workers such a run was no shorter
  // and took a fifth more CPU time (bench/README.md).
  bool convertAhead;
};

// The setting a value of FORTBUFFERED stands for (nullptr: unset); nothing
// when the value is none of the above.
std::optional<bool> parseBufferedSetting(const char* value);

// The blocks of the setting: record by record, or block-buffered.
TransferBlocks transferBlocksFor(bool buffered);

}  // namespace tio
