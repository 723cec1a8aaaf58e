// Fuzz target: the sequential record reader on arbitrary bytes.
//
// Input: one byte choosing the shape of the reads (how many items, of which
// lengths), then the whole contents of a sequential file. The file is read
// as unit 93, record after record, until the reader stops it. Every record
// read, and the failure that ends the reading, is checked against a reading
// of the same bytes by the framing rules: leading count, data, trailing
// count; end of file when fewer than 4 bytes are left, when the record ends
// early, when its trailing count differs, or at an end-of-file mark; too much
// data when the record holds fewer than the 2848 bytes of a control record;
// records in pieces (negative counts) refused.

#include <cstdint>
#include <cstring>

#include "fuzzfiles.h"
#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "units/failure.h"
#include "units/sequentialrecords.h"
#include "units/unitopen.h"

namespace {

constexpr size_t MAX_ITEMS = 3;
constexpr int MAX_RECORDS_READ = 8;

struct Shape {
  size_t count;
  size_t lengths[MAX_ITEMS];
};

// The item lists a reader of this system might ask for, and a few more;
// none asks for more than the 2848 bytes every record of unit 93 holds.
constexpr Shape SHAPES[] = {
    {1, {4, 0, 0}},  {1, {1, 0, 0}}, {1, {0, 0, 0}},  {2, {4, 4, 0}},
    {3, {8, 16, 3}}, {2, {0, 1, 0}}, {1, {32, 0, 0}}, {1, {2848, 0, 0}},
};
constexpr size_t SHAPE_COUNT = sizeof SHAPES / sizeof SHAPES[0];

// What the framing rules say the next read yields: 0 and the data's start,
// or the failure number.
struct Expected {
  int failure;
  size_t dataStart;
  size_t next;
};

Expected expectRead(const unsigned char* file, size_t size, size_t at) {
  if (size - at < tio::FRAME_COUNT_LENGTH) return {tio::FAIL_END_OF_FILE, 0, 0};
  const int32_t count = tio::loadI32(file + at);
  if (count < 0) return {tio::FAIL_READ, 0, 0};
  const size_t data = at + tio::FRAME_COUNT_LENGTH;
  const size_t length = static_cast<size_t>(count);
  if (size - data < length + tio::FRAME_COUNT_LENGTH) return {tio::FAIL_END_OF_FILE, 0, 0};
  if (length == 1 && file[data] == tio::END_OF_FILE_MARK) return {tio::FAIL_END_OF_FILE, 0, 0};
  // Every record of unit 93 holds at least a control record's 2848 bytes.
  if (length < tio::CONTROL_RECORD_LENGTH) return {tio::FAIL_TOO_MUCH_DATA, 0, 0};
  // A trailing count that differs from the leading one marks a damaged record.
  if (tio::loadI32(file + data + length) != count) return {tio::FAIL_END_OF_FILE, 0, 0};
  return {0, data, data + length + tio::FRAME_COUNT_LENGTH};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const Shape& shape = SHAPES[input[0] % SHAPE_COUNT];
  const unsigned char* file = input + 1;
  const size_t fileSize = size - 1;

  static const std::string path = fuzz::scratchFile("fort.93");
  fuzz::replaceFile(path, file, fileSize);

  static unsigned char buffers[MAX_ITEMS][2848];
  tio::ReadItem items[MAX_ITEMS];
  for (size_t i = 0; i < shape.count; ++i) items[i] = {buffers[i], shape.lengths[i]};

  tio::UnitFile control = tio::openUnitAt(fuzz::systemDoor(), tio::UNIT_CONTROL, path, {});
  size_t at = 0;
  for (int r = 0; r < MAX_RECORDS_READ; ++r) {
    const Expected expected = expectRead(file, fileSize, at);
    int failure = 0;
    for (size_t i = 0; i < shape.count; ++i) std::memset(buffers[i], 0xEE, shape.lengths[i]);
    try {
      tio::readRecord(control, {items, shape.count});
    } catch (const tio::UnitFailure& stop) {
      failure = stop.number;
      if (stop.unit != tio::UNIT_CONTROL) fuzz::invariantBroken("failure names another unit");
    }
    if (failure != expected.failure) fuzz::invariantBroken("reader and framing rules disagree on the failure");
    if (failure != 0) break;
    size_t from = expected.dataStart;
    for (size_t i = 0; i < shape.count; ++i) {
      if (std::memcmp(buffers[i], file + from, shape.lengths[i]) != 0) {
        fuzz::invariantBroken("an item does not hold the record's data");
      }
      from += shape.lengths[i];
    }
    at = expected.next;
  }
  return 0;
}
