/*
 * Reads 16-byte records by number from a unit's file, through calls that carry their own offset.
 * readDirectRecord does the work and returns a status; readDirectStatus passes it on, and
 * readDirect turns it into a thrown failure. readDirectBytes bypasses it and can read a run of
 * records in one call.
 */
#include "units/directrecords.h"

#include <climits>
#include <cstring>
#include <string>

#include "units/failure.h"

namespace tio {

namespace {

bool isAddressable(int64_t record) {
  // The upper limit keeps record * 16 within int64; record 3 starts at (3 - 1) * 16 = 32.
  return record >= 1 && record <= INT64_MAX / static_cast<int64_t>(DIRECT_RECORD_LENGTH);
}

int64_t recordOffset(int64_t record) { return (record - 1) * static_cast<int64_t>(DIRECT_RECORD_LENGTH); }

DirectReadStatus readDirectRecord(const UnitFile& file, int64_t record, void* dest, size_t length) {
  if (!file.connected() || !isAddressable(record)) return {FAIL_NO_SUCH_RECORD, 0};
  // A short final record reads as zero beyond its last byte.
  unsigned char bytes[DIRECT_RECORD_LENGTH] = {};
  const SystemResult got = file.door().readAt(file.descriptor(), recordOffset(record), bytes, DIRECT_RECORD_LENGTH);
  if (got.refused()) return {FAIL_READ, got.error};
  // No byte at all means the record starts at or past the end; a tail of 1 to 15 bytes still
  // counts as a record.
  if (got.value == 0) return {FAIL_NO_SUCH_RECORD, 0};
  std::memcpy(dest, bytes, length < DIRECT_RECORD_LENGTH ? length : DIRECT_RECORD_LENGTH);
  return {0, 0};
}

}  // namespace

SystemResult readDirectBytes(const UnitFile& file, int64_t first, void* dest, size_t length) {
  // Reported as zero bytes without an error, the same as a read past the end.
  if (!file.connected() || !isAddressable(first)) return {0, 0};
  return file.door().readAt(file.descriptor(), recordOffset(first), dest, length);
}

DirectReadStatus readDirectStatus(const UnitFile& file, int64_t record, void* dest, size_t length) {
  return readDirectRecord(file, record, dest, length);
}

std::string missingRecordDetail(int64_t record) {
  if (record == 1) return "the file is empty: it holds no record";
  return "the file holds no record " + std::to_string(record) + ": it ends before it";
}

void readDirect(const UnitFile& file, int64_t record, void* dest, size_t length) {
  const DirectReadStatus result = readDirectRecord(file, record, dest, length);
  if (result.failure == FAIL_NO_SUCH_RECORD) raiseFileFailure(file, result.failure, 0, missingRecordDetail(record));
  if (result.failure != 0) raiseFileFailure(file, result.failure, result.systemError);
}

}  // namespace tio
