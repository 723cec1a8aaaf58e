// The line writer's handover from a signal handler: outside a handover it
// writes the whole pending records, each once, in pair order, and a second
// call finds nothing left. Run in a child process: it opens units 12 and 14
// of the whole test process.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "records/linewriter.h"
#include "records/unitfile.h"
#include "testkit.h"

using namespace testkit;

namespace {

constexpr int PAIRS = 300;
constexpr size_t COMPACT_DATA = 32;
constexpr size_t FULL_DATA = 224;

Bytes recordData(int i, size_t length) {
  Bytes data(length, static_cast<unsigned char>(i));
  data[0] = static_cast<unsigned char>(i >> 8);
  return data;
}

// Gathers PAIRS pairs block-buffered, then runs the handler's handover
// twice. True when both files then hold every record once, in order.
bool handlerWritesPendingPairsOnce() {
  TempDir dir;
  writeFile(dir.file("fort.12"), {});
  writeFile(dir.file("fort.14"), {});
  setenv("FORT12", dir.file("fort.12").c_str(), 1);
  setenv("FORT14", dir.file("fort.14").c_str(), 1);
  tio::connectUnit(tio::UNIT_COMPACT_LINES);
  tio::connectUnit(tio::UNIT_FULL_LINES);
  tio::openLineWriter(tio::OUTPUT_BLOCK_LENGTH);
  Bytes compact;
  Bytes full;
  for (int i = 0; i < PAIRS; ++i) {
    const Bytes c = recordData(i, COMPACT_DATA);
    const Bytes f = recordData(i, FULL_DATA);
    tio::appendLineRecord(tio::UNIT_COMPACT_LINES, c.data(), c.size());
    tio::appendLineRecord(tio::UNIT_FULL_LINES, f.data(), f.size());
    const Bytes fc = framed(c);
    const Bytes ff = framed(f);
    compact.insert(compact.end(), fc.begin(), fc.end());
    full.insert(full.end(), ff.begin(), ff.end());
  }
  if (!readFile(dir.file("fort.12")).empty()) return false;  // still pending
  if (!tio::handOverPendingLinesFromSignal(SIGTERM)) return false;
  if (!tio::handOverPendingLinesFromSignal(SIGTERM)) return false;
  return readFile(dir.file("fort.12")) == compact && readFile(dir.file("fort.14")) == full;
}

}  // namespace

TEST(BufferedHandover, SignalHandlerWritesThePendingPairsOnce) {
  EXPECT_EXIT(std::exit(handlerWritesPendingPairsOnce() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
