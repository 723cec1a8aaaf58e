#pragma once
// Direct-access records (unit 11): record k is bytes 16 * (k - 1) ..
// 16 * k - 1, no framing. Reads never move the file's position.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/systemdoor.h"
#include "units/unitfile.h"

namespace tio {

inline constexpr size_t DIRECT_RECORD_LENGTH = 16;

// Reads the first `length` bytes of direct-access record k into dest; the
// missing bytes of a short final record read as zero. A failure stops the run.
void readDirect(const UnitFile& file, int64_t record, void* dest, size_t length);
// What one direct read found, as a value: `failure` is 0 when the record
// exists, 36 when no byte of it is in the file, the failure number for any
// other failure; `systemError` is the errno of a refused read (0 otherwise),
// kept for the one place that prints it.
struct DirectReadStatus {
  int failure;
  int systemError;
};
// As readDirect, but reports what it found instead of stopping.
DirectReadStatus readDirectStatus(const UnitFile& file, int64_t record, void* dest, size_t length);
// Reads up to `length` bytes from the start of record `first` on, as many as
// the file holds (short only where it ends), or the system's refusal.
SystemResult readDirectBytes(const UnitFile& file, int64_t first, void* dest, size_t length);
// The line of detail of failure 36 for record k: an empty file says so.
std::string missingRecordDetail(int64_t record);

}  // namespace tio
