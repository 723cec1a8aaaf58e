#include "units/linereader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "records/linelist.h"
#include "records/littleendian.h"
#include "units/directrecords.h"
#include "units/failure.h"

namespace tio {

int32_t readLineCode(const UnitFile& lineList, int64_t k) {
  unsigned char code[LINE_CODE_LENGTH];
  readDirect(lineList, k, code, LINE_CODE_LENGTH);
  return loadI32(code);
}

DirectReadStatus readLineCodeStatus(const UnitFile& lineList, int64_t k, int32_t* code) {
  unsigned char bytes[LINE_CODE_LENGTH] = {};
  const DirectReadStatus status = readDirectStatus(lineList, k, bytes, LINE_CODE_LENGTH);
  *code = loadI32(bytes);
  return status;
}

namespace {

// Upper bound of the record count search, never read itself: the largest
// record number int32 can hold.
constexpr int64_t COUNT_SEARCH_BOUND = INT32_MAX;

// A probe tells only a missing record (36) from an existing one. Any other
// failure is a read the system refused; taken for a missing record it would
// cut the list short and leave the rest of the window unconverted in a run
// that ends with 0, so it stops the run like every other refused read.
bool recordExists(const UnitFile& lineList, int64_t record) {
  int32_t code = 0;
  const DirectReadStatus status = readLineCodeStatus(lineList, record, &code);
  if (status.failure == FAIL_NO_SUCH_RECORD) return false;
  if (status.failure > 0) raiseFileFailure(lineList, status.failure, status.systemError);
  return true;
}

int64_t clampedBlock(int64_t blockRecords) {
  return blockRecords < 1 ? 1 : blockRecords > LINE_BLOCK_RECORDS ? LINE_BLOCK_RECORDS : blockRecords;
}

}  // namespace

// Found by bisection on existence: the loop keeps hi - lo >= 2 until it
// stops with hi = lo + 1, lo existing and hi not.
int32_t countLineRecords(const UnitFile& lineList) {
  int64_t lo = 1;
  int64_t hi = COUNT_SEARCH_BOUND;
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    if (recordExists(lineList, mid)) {
      lo = mid;
      if (hi - mid == 1) break;
    } else {
      hi = mid;
      if (mid - lo == 1) break;
    }
  }
  // The bound itself was never probed; a list reaching it is checked at and
  // past the bound so no record is silently left out.
  if (lo == COUNT_SEARCH_BOUND - 1 && recordExists(lineList, COUNT_SEARCH_BOUND)) {
    if (recordExists(lineList, COUNT_SEARCH_BOUND + 1)) {
      raiseFileFailure(lineList, FAIL_LIST_TOO_LONG, 0,
                   "more than " + std::to_string(COUNT_SEARCH_BOUND) + " records");
    }
    lo = COUNT_SEARCH_BOUND;
  }
  return static_cast<int32_t>(lo);
}

// Left uninitialised: a block's bytes are read before they are used, and
// pages never read into are never touched.
LineReader::LineReader(const UnitFile& lineList, int64_t blockRecords)
    : lineList_(&lineList),
      blockRecords_(clampedBlock(blockRecords)),
      blocks_(new unsigned char[2 * static_cast<size_t>(blockRecords_) * PACKED_LINE_LENGTH]) {}

LineSpan LineReader::fetch(int64_t first, int64_t last) {
  if (refusedError_ != 0 && first == refusedRecord_) raiseFileFailure(*lineList_, FAIL_READ, refusedError_);
  if (start_ < 0) start_ = first;
  const int64_t intoBlock = (first - start_) % blockRecords_;
  const int64_t room = first == start_ ? std::min(FIRST_READ_RECORDS, blockRecords_) : blockRecords_ - intoBlock;
  int64_t wanted = last - first + 1;
  if (wanted > room) wanted = room;
  if (wanted < 1) wanted = 1;
  lastBlock_ = 1 - lastBlock_;
  unsigned char* const block =
      blocks_.get() + static_cast<size_t>(lastBlock_) * static_cast<size_t>(blockRecords_) * PACKED_LINE_LENGTH;
  const SystemResult read =
      readDirectBytes(*lineList_, first, block, static_cast<size_t>(wanted) * PACKED_LINE_LENGTH);
  const int64_t got = read.value;
  const int64_t length = static_cast<int64_t>(PACKED_LINE_LENGTH);
  if (read.refused()) {
    // A refusal after part of a record arrived is a refusal: the record is
    // never completed with zeros. The whole records before it were read as
    // a read of each alone would have read them.
    if (got < length) raiseFileFailure(*lineList_, FAIL_READ, read.error);
    refusedRecord_ = first + got / length;
    refusedError_ = read.error;
    return {first, got / length, block};
  }
  if (got == 0) raiseFileFailure(*lineList_, FAIL_NO_SUCH_RECORD, 0, missingRecordDetail(first));
  // Only a file that really ends part-way through its last record has it
  // read as zero beyond its end.
  const size_t tail = static_cast<size_t>(got) % PACKED_LINE_LENGTH;
  if (tail != 0) std::memset(block + got, 0, PACKED_LINE_LENGTH - tail);
  return {first, (got + length - 1) / length, block};
}

}  // namespace tio
