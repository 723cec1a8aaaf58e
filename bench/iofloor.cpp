// iofloor: the system calls of a conversion with no conversion in them, as
// the yardstick for bench/run_benchmarks.py.
//
//   iofloor record LIST LINES OUT12 [OUT14]
//     per line: pread of 16 bytes at the line's offset, write of one 40-byte
//     record to OUT12 and, when OUT14 is given, of one 232-byte record to it:
//     exactly what tioconv does record by record.
//   iofloor readahead LIST LINES OUT12 [OUT14]
//     the list read 1 MiB at a time, and per line the writes of `record`:
//     the floor of a record-by-record run that reads ahead.
//   iofloor block LIST LINES OUT12 [OUT14]
//     the same bytes moved in blocks: the list read 1 MiB at a time, each
//     record copied into a 1 MiB output block written when full.
//
//   iofloor memcpy MIB
//     the machine's copy speed: 1 MiB blocks copied MIB times, over 64 MiB
//     of memory (beyond the caches); prints GB/s.
//
// Output files must exist; they are appended to. Prints nothing but the
// copy speed.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PACKED_LENGTH = 16;
constexpr size_t COMPACT_FRAMED = 40;
constexpr size_t FULL_FRAMED = 232;
constexpr size_t BLOCK = size_t{1} << 20;

unsigned char LIST_BLOCK[BLOCK];
unsigned char COMPACT_OUT[BLOCK];
unsigned char FULL_OUT[BLOCK];

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

int openAppend(const char* path) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) fail(path);
  return fd;
}

void writeAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, data, length);
    if (put < 0) fail("write");
    data += put;
    length -= static_cast<size_t>(put);
  }
}

void recordByRecord(int list, long lines, int compact, int full) {
  unsigned char packed[PACKED_LENGTH];
  unsigned char compactRecord[COMPACT_FRAMED] = {32};
  unsigned char fullRecord[FULL_FRAMED] = {224};
  for (long i = 0; i < lines; ++i) {
    if (pread(list, packed, PACKED_LENGTH, static_cast<off_t>(i) * PACKED_LENGTH) <= 0) fail("pread");
    compactRecord[4] = packed[0];
    writeAll(compact, compactRecord, COMPACT_FRAMED);
    if (full >= 0) writeAll(full, fullRecord, FULL_FRAMED);
  }
}

// Reads the list a block at a time and hands each block's record count to
// `each`, the records in LIST_BLOCK.
template <typename EachBlock>
void forEachListBlock(int list, long lines, EachBlock each) {
  const long perBlock = static_cast<long>(BLOCK / PACKED_LENGTH);
  for (long first = 0; first < lines; first += perBlock) {
    const long count = lines - first < perBlock ? lines - first : perBlock;
    if (pread(list, LIST_BLOCK, static_cast<size_t>(count) * PACKED_LENGTH,
              static_cast<off_t>(first) * PACKED_LENGTH) <= 0) {
      fail("pread");
    }
    each(count);
  }
}

void readAhead(int list, long lines, int compact, int full) {
  unsigned char compactRecord[COMPACT_FRAMED] = {32};
  unsigned char fullRecord[FULL_FRAMED] = {224};
  forEachListBlock(list, lines, [&](long count) {
    for (long i = 0; i < count; ++i) {
      std::memcpy(compactRecord + 4, LIST_BLOCK + i * PACKED_LENGTH, 4);
      writeAll(compact, compactRecord, COMPACT_FRAMED);
      if (full >= 0) writeAll(full, fullRecord, FULL_FRAMED);
    }
  });
}

struct OutBlock {
  int fd;
  unsigned char* data;
  size_t filled;
  void add(const unsigned char* record, size_t length) {
    if (filled + length > BLOCK) {
      writeAll(fd, data, filled);
      filled = 0;
    }
    std::memcpy(data + filled, record, length);
    filled += length;
  }
  void flush() { writeAll(fd, data, filled); }
};

void inBlocks(int list, long lines, int compact, int full) {
  unsigned char compactRecord[COMPACT_FRAMED] = {32};
  unsigned char fullRecord[FULL_FRAMED] = {224};
  OutBlock compactOut{compact, COMPACT_OUT, 0};
  OutBlock fullOut{full, FULL_OUT, 0};
  forEachListBlock(list, lines, [&](long count) {
    for (long i = 0; i < count; ++i) {
      std::memcpy(compactRecord + 4, LIST_BLOCK + i * PACKED_LENGTH, 4);
      compactOut.add(compactRecord, COMPACT_FRAMED);
      if (full >= 0) fullOut.add(fullRecord, FULL_FRAMED);
    }
  });
  compactOut.flush();
  if (full >= 0) fullOut.flush();
}

}  // namespace

// Copies 1 MiB blocks round a 64 MiB buffer, `mib` of them; the speed in GB/s.
double copySpeed(long mib) {
  constexpr size_t SPAN = size_t{64} << 20;
  auto* from = static_cast<unsigned char*>(std::malloc(SPAN));
  auto* to = static_cast<unsigned char*>(std::malloc(SPAN));
  if (from == nullptr || to == nullptr) fail("malloc");
  std::memset(from, 1, SPAN);
  std::memset(to, 2, SPAN);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < mib; ++i) {
    const size_t at = (static_cast<size_t>(i) * BLOCK) % SPAN;
    std::memcpy(to + at, from + at, BLOCK);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
  // Keeps the copies from being left out.
  if (to[SPAN - 1] != 1 && mib >= 64) fail("memcpy");
  std::free(from);
  std::free(to);
  return static_cast<double>(mib) * static_cast<double>(BLOCK) / seconds / 1e9;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "memcpy") == 0) {
    std::printf("%.2f\n", copySpeed(std::atol(argv[2])));
    return 0;
  }
  const bool known = argc >= 5 && argc <= 6 &&
                     (std::strcmp(argv[1], "record") == 0 || std::strcmp(argv[1], "readahead") == 0 ||
                      std::strcmp(argv[1], "block") == 0);
  if (!known) {
    std::fprintf(stderr, "usage: iofloor record|readahead|block LIST LINES OUT12 [OUT14] | iofloor memcpy MIB\n");
    return 2;
  }
  const int list = open(argv[2], O_RDONLY);
  if (list < 0) fail(argv[2]);
  const long lines = std::atol(argv[3]);
  const int compact = openAppend(argv[4]);
  const int full = argc == 6 ? openAppend(argv[5]) : -1;
  if (std::strcmp(argv[1], "record") == 0) {
    recordByRecord(list, lines, compact, full);
  } else if (std::strcmp(argv[1], "readahead") == 0) {
    readAhead(list, lines, compact, full);
  } else {
    inBlocks(list, lines, compact, full);
  }
  return 0;
}
