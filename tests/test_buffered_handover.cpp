// What the signal handler writes when a signal lands in the middle of a
// handover: the system has taken part of a block (maybe ending inside a
// record) but the program has not yet noted it. The handler must write the
// rest of the block from where the file really is, so every record ends up
// in the file once and whole. Run in a child process: it switches the whole
// process to block-buffered mode.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "records/blockbuffer.h"
#include "records/unitfile.h"
#include "testkit.h"

using namespace testkit;

namespace {

constexpr int RECORDS = 300;
constexpr size_t DATA_LENGTH = 32;

Bytes recordData(int i) {
  Bytes data(DATA_LENGTH, static_cast<unsigned char>(i));
  data[0] = static_cast<unsigned char>(i >> 8);
  return data;
}

// The descriptor this process holds open on `path`, or -1.
int descriptorOf(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) found = std::atoi(entry->d_name);
  }
  closedir(fds);
  return found;
}

// Gathers RECORDS records for unit 12, lets "the system" take `taken` bytes of
// the block behind the program's back, then runs the handler (twice: the
// second must find nothing left). True when the file then holds every
// record once, in order.
bool handlerCompletesInterruptedHandover(size_t taken) {
  TempDir dir;
  const std::string path = dir.file("fort.12");
  writeFile(path, {});
  setenv("FORT12", path.c_str(), 1);
  tio::enableBlockBuffering();
  tio::connectUnit(tio::UNIT_COMPACT_LINES);
  Bytes expected;
  for (int i = 0; i < RECORDS; ++i) {
    const Bytes data = recordData(i);
    const tio::WriteItem items[] = {{data.data(), data.size()}};
    tio::writeRecord(tio::UNIT_COMPACT_LINES, items);
    const Bytes frame = framed(data);
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  const int fd = descriptorOf(path);
  if (fd < 0 || write(fd, expected.data(), taken) != static_cast<ssize_t>(taken)) return false;
  tio::flushPendingRecordsFromSignal();
  tio::flushPendingRecordsFromSignal();
  return readFile(path) == expected;
}

}  // namespace

TEST(BufferedHandover, SignalHandlerWritesTheRestOfAnInterruptedHandoverOnce) {
  const size_t recordLength = DATA_LENGTH + 8;
  const size_t cases[] = {
      0,                                  // the signal came before the write
      5 * recordLength,                   // after whole records
      5 * recordLength + 13,              // inside a record: a short write
      RECORDS * recordLength,             // after the whole block, before the program noted it
  };
  for (const size_t taken : cases) {
    SCOPED_TRACE(taken);
    EXPECT_EXIT(std::exit(handlerCompletesInterruptedHandover(taken) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
}
