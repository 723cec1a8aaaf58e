// The fault door armed from code, in this process: each fault meets the
// door's own loops over short and interrupted transfers, the road a real
// one would take; and the plan texts of TIOCONV_FAULT it takes and refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/faultdoor.h"
#include "testkit.h"

using namespace testkit;

namespace {

constexpr size_t LENGTH = 100;

void arm(tio::FaultDoor& door, const std::string& plan) {
  const std::optional<tio::FaultPlan> armed = tio::faultPlanOf(plan);
  ASSERT_TRUE(armed.has_value()) << plan;
  door.arm(*armed);
}

}  // namespace

// A read of a whole 100-byte file and a write of 100 bytes appended to an
// empty one, each with one fault: what the call answers, how many system
// calls it took, and (for the write) what the file holds after it.
TEST(FaultDoor, ShortAndInterruptedTransfersGoOnRefusalsStopAndAPieceWrittenIsCutOffAgain) {
  struct Case {
    const char* plan;
    int64_t value;  // what the call answers it moved
    int error;
    long calls;     // of the faulted kind
    size_t left;    // bytes in the written file after it
  };
  const Case reads[] = {
      {"readat:other:1:short", LENGTH, 0, 2, 0},
      {"readat:other:1:eintr", LENGTH, 0, 2, 0},
      {"readat:other:1:zero", 0, EIO, 1, 0},  // nothing read before the end the length promises
      {"readat:other:1:EIO", 0, EIO, 1, 0},
      {"readat:other:@40:EIO", 40, EIO, 2, 0},  // the read reaching byte 40 stops there
      {"readat:other:@40-60:EIO", 40, EIO, 2, 0},
  };
  const Case writes[] = {
      {"write:other:1:short", LENGTH, 0, 2, LENGTH},
      {"write:other:1:eintr", LENGTH, 0, 2, LENGTH},
      {"write:other:1:zero", 0, EIO, 1, 0},
      {"write:other:1:ENOSPC", 0, ENOSPC, 1, 0},
      {"write:other:1:short-EIO", 0, EIO, 2, 0},  // the half written is cut off again
  };
  TempDir dir;
  writeFile(dir.file("whole"), Bytes(LENGTH, 7));
  for (const Case& c : reads) {
    SCOPED_TRACE(c.plan);
    tio::FaultDoor door;
    arm(door, c.plan);
    const tio::SystemResult opened = door.openFile(dir.file("whole"), tio::OpenMode::Read, tio::CHANNEL_OTHER);
    ASSERT_FALSE(opened.refused());
    unsigned char bytes[LENGTH];
    const tio::SystemResult got = door.readAt(static_cast<int>(opened.value), 0, bytes, LENGTH);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(door.callsMade(tio::SystemCall::ReadAt, tio::CHANNEL_OTHER), c.calls);
    door.closeFile(static_cast<int>(opened.value));
  }
  for (const Case& c : writes) {
    SCOPED_TRACE(c.plan);
    writeFile(dir.file("written"), {});
    tio::FaultDoor door;
    arm(door, c.plan);
    const tio::SystemResult opened = door.openFile(dir.file("written"), tio::OpenMode::ReadWrite, tio::CHANNEL_OTHER);
    ASSERT_FALSE(opened.refused());
    const Bytes bytes(LENGTH, 9);
    const tio::SystemResult put = door.writeWhole(static_cast<int>(opened.value), 0, bytes.data(), LENGTH);
    EXPECT_EQ(put.value, c.value);
    EXPECT_EQ(put.error, c.error);
    EXPECT_EQ(door.callsMade(tio::SystemCall::Write, tio::CHANNEL_OTHER), c.calls);
    door.closeFile(static_cast<int>(opened.value));
    EXPECT_EQ(readFile(dir.file("written")).size(), c.left);
  }
}

// A call is named by the channel its descriptor was opened for: a plan for
// unit 12 leaves the same call on another channel alone.
TEST(FaultDoor, APlanMeetsOnlyTheChannelItNames) {
  TempDir dir;
  writeFile(dir.file("whole"), Bytes(LENGTH, 7));
  tio::FaultDoor door;
  arm(door, "readat:12:1+:EIO");
  unsigned char bytes[LENGTH];
  const tio::SystemResult other = door.openFile(dir.file("whole"), tio::OpenMode::Read, tio::CHANNEL_OTHER);
  const tio::SystemResult unit = door.openFile(dir.file("whole"), tio::OpenMode::Read, 12);
  EXPECT_EQ(door.readAt(static_cast<int>(other.value), 0, bytes, LENGTH).error, 0);
  EXPECT_EQ(door.readAt(static_cast<int>(unit.value), 0, bytes, LENGTH).error, EIO);
  door.closeFile(static_cast<int>(other.value));
  door.closeFile(static_cast<int>(unit.value));
}

TEST(FaultDoor, PlanTextsOutsideItsSyntaxAreRefused) {
  for (const char* text : {"", "readat:11:1", "readat:11:1:EIO:more", "seek:11:1:EIO", "readat:13:1:EIO",
                           "readat:11:0:EIO", "readat:11:-1:EIO", "readat:11:x:EIO", "readat:11:@:EIO",
                           "readat:11:@9-9:EIO", "readat:11:1:EWHAT", "write:12:1:SIGTERM+SIGWHAT"}) {
    EXPECT_FALSE(tio::faultPlanOf(text).has_value()) << text;
  }
  for (const char* text : {"open:journal:3:EACCES", "write:stdout:2+:short", "readat:11:@80-96:EIO",
                           "write:12:@3400:SIGTERM+SIGINT", "sync:93:1:SIGKILL"}) {
    EXPECT_TRUE(tio::faultPlanOf(text).has_value()) << text;
  }
}
