#include "records/linereader.h"

#include <cstring>

#include "records/linelist.h"
#include "records/littleendian.h"
#include "records/unitfile.h"

namespace tio {

namespace {

unsigned char LINE_BLOCKS[2][LINE_BLOCK_RECORDS * PACKED_LINE_LENGTH];
int LAST_BLOCK = 1;  // the block fetched into last

}  // namespace

int32_t readLineCode(int64_t k) {
  unsigned char code[LINE_CODE_LENGTH];
  readDirect(UNIT_LINE_LIST, k, code, LINE_CODE_LENGTH);
  return loadI32(code);
}

int readLineCodeStatus(int64_t k, int32_t* code) {
  unsigned char bytes[LINE_CODE_LENGTH] = {};
  const int status = readDirectStatus(UNIT_LINE_LIST, k, bytes, LINE_CODE_LENGTH);
  *code = loadI32(bytes);
  return status;
}

LineSpan fetchLines(int64_t first, int64_t last, int64_t blockRecords) {
  int64_t wanted = last - first + 1;
  if (wanted > blockRecords) wanted = blockRecords;
  if (wanted > LINE_BLOCK_RECORDS) wanted = LINE_BLOCK_RECORDS;
  if (wanted < 1) wanted = 1;
  LAST_BLOCK = 1 - LAST_BLOCK;
  unsigned char* const block = LINE_BLOCKS[LAST_BLOCK];
  const SystemResult read =
      readDirectBytes(UNIT_LINE_LIST, first, block, static_cast<size_t>(wanted) * PACKED_LINE_LENGTH);
  // A refusal after part of a record arrived is a refusal: the record is
  // never completed with zeros. Only a file that really ends part-way
  // through its last record has it read as zero beyond its end.
  if (read.refused()) raiseFailure(FAIL_READ, UNIT_LINE_LIST, read.error);
  const int64_t got = read.value;
  if (got == 0) raiseFailure(FAIL_NO_SUCH_RECORD, UNIT_LINE_LIST);
  const size_t tail = static_cast<size_t>(got) % PACKED_LINE_LENGTH;
  if (tail != 0) std::memset(block + got, 0, PACKED_LINE_LENGTH - tail);
  const int64_t count = (got + static_cast<int64_t>(PACKED_LINE_LENGTH) - 1) / static_cast<int64_t>(PACKED_LINE_LENGTH);
  return {first, count, block};
}

}  // namespace tio
