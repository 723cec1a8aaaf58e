// The line writer's handover from a signal handler: outside a handover it
// writes the whole pending records, each once, in pair order, and a second
// call finds nothing left.

#include <gtest/gtest.h>

#include <string>

#include "units/linewriter.h"
#include <memory>

#include "testkit.h"
#include "units/unitopen.h"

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

}  // namespace

// PAIRS pairs gathered block-buffered, then the handler's handover run twice:
// both files hold every record once, in order.
TEST(BufferedHandover, SignalHandlerWritesThePendingPairsOnce) {
  TempDir dir;
  writeFile(dir.file("fort.12"), {});
  writeFile(dir.file("fort.14"), {});
  tio::UnitFile compactLines = tio::openUnitAt(systemDoor(), tio::UNIT_COMPACT_LINES, dir.file("fort.12"), {});
  tio::UnitFile fullLines = tio::openUnitAt(systemDoor(), tio::UNIT_FULL_LINES, dir.file("fort.14"), {});
  const auto writer = std::make_unique<tio::LineWriter>(compactLines, fullLines, tio::OUTPUT_BLOCK_LENGTH);
  Bytes compact;
  Bytes full;
  for (int i = 0; i < PAIRS; ++i) {
    const Bytes c = recordData(i, COMPACT_DATA);
    const Bytes f = recordData(i, FULL_DATA);
    writer->appendLineRecord(tio::UNIT_COMPACT_LINES, c.data(), c.size());
    writer->appendLineRecord(tio::UNIT_FULL_LINES, f.data(), f.size());
    const Bytes fc = framed(c);
    const Bytes ff = framed(f);
    compact.insert(compact.end(), fc.begin(), fc.end());
    full.insert(full.end(), ff.begin(), ff.end());
  }
  ASSERT_TRUE(readFile(dir.file("fort.12")).empty());  // still pending
  ASSERT_TRUE(writer->handOverFromSignal());
  ASSERT_TRUE(writer->handOverFromSignal());
  EXPECT_EQ(readFile(dir.file("fort.12")), compact);
  EXPECT_EQ(readFile(dir.file("fort.14")), full);
}
