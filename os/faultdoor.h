#pragma once
// A door (os/systemdoor.h) that makes one chosen kind of call fail: the
// tests arm it from code, and the test program tioconv-faults (tioconv
// through this door) from its environment. tioconv itself is built without
// it, so no environment makes it misbehave.
//
// It counts every call of the door by kind and channel, and puts a fault in
// place of the calls its plan names: the Nth call of one kind for one
// channel (or the Nth and every later one), or every transfer at or beyond
// a byte of the file (up to another). Calls are named by their kind and by
// the channel their file was opened for: a unit number, the journal, the
// standard output or error, or other.
//
// The text of a plan, as TIOCONV_FAULT gives it: "CALL:CHANNEL:WHICH:KIND".
//   CALL: open read readat write length position truncate lock close sync
//       unlink flags (fcntl F_GETFL/F_SETFL) rename.
//   CHANNEL: a unit number (11 12 14 48 93), journal, stdout, stderr or other.
//   WHICH: N, the Nth such call; N+, the Nth and every later one; @A, every
//       transfer that starts at byte A of its file or beyond; @A-B, those
//       that start from A up to B (a read or write that starts before A
//       and reaches it takes the bytes before A only, as a damaged disk
//       gives them).
//   KIND: an errno name (EIO, ENOSPC, EFBIG, EACCES, ...), short (a transfer
//       takes half the bytes asked, at least one), short-EIO (short, and the
//       next such call refused with EIO), short-SIGKILL (short, and the
//       process killed at the next such call: a record or block cut where
//       SIGKILL found it), zero (a transfer takes none), eintr (the call is
//       interrupted before it starts), a signal name (SIGTERM, SIGINT, ...:
//       the signal is raised inside the call, which is then interrupted;
//       SIGKILL ends the process there, before the call is made: a stop at
//       any system call; SIGSTOP holds it there until SIGCONT), or two
//       signal names joined by "+" (SIGTERM+SIGINT: the first raised inside
//       the call, which then takes half its bytes; the second inside the
//       next such call, which goes on: two signals inside one transfer).
//       A plan by bytes raises its signals once, at the first call it meets.
//       powerloss: the power fails before the call is made: the change log
//       (below) is closed with a power-loss entry and the process ended by
//       SIGKILL there; what the disk then holds is rebuilt from the log.
// TIOCONV_FAULT_COUNTS=PATH keeps the number of calls of each kind for
// each channel in PATH as the run goes, a line "CALL CHANNEL N" each: what
// a test loops N over. A call is one system call: each turn of a loop over
// short transfers counts as one.
// TIOCONV_FAULT_CHANGES=PATH appends to PATH, as the run goes, every change
// the system made to a regular file or a folder and every sync (the change
// log, os/changelog.h): what a power loss at any call could have left on
// the disk is rebuilt from it (tests/powerloss.h). Runs one after another
// append to the same log.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "os/systemdoor.h"

namespace tio {

// The fault a door puts in place of the calls it names.
struct FaultPlan {
  SystemCall call = SystemCall::Count;  // Count: none
  int channel = CHANNEL_OTHER;
  long nth = 0;            // the Nth such call, from 1; 0 for a plan by bytes
  bool onward = false;     // the Nth and every later one
  int64_t fromByte = -1;   // a plan by bytes: transfers that start here or beyond
  int64_t untilByte = -1;  // and before here; -1: to the end of the file
  FaultKind kind = FaultKind::None;
  int error = 0;           // for Refuse
  int signal = 0;          // raised inside the call
  int secondSignal = 0;    // raised inside the next such call, which goes on
  bool thenRefused = false;  // the next such call refused with EIO
  bool thenKilled = false;   // the process ended by SIGKILL at the next such call
  bool powerLoss = false;    // the change log closed, then SIGKILL before the call
};

// The plan a text names (the header's syntax); nothing when it is none.
std::optional<FaultPlan> faultPlanOf(const std::string& text);

// "CALL:CHANNEL:N", the name a plan gives the Nth call of a kind (a
// SystemCall) for the channel in row `channelRow` of the counts, as a
// change log entry names its call.
std::string callNameOf(uint32_t call, uint32_t channelRow, int64_t nth);

class FaultDoor : public SystemDoor {
 public:
  FaultDoor();
  ~FaultDoor() override;

  // The plan from now on, in place of any before it; the counts go on.
  void arm(const FaultPlan& plan);
  // Arms the door from TIOCONV_FAULT and TIOCONV_FAULT_COUNTS as the
  // environment sets them; false, nothing armed, when TIOCONV_FAULT holds no
  // plan.
  bool armFromEnvironment();
  // Keeps the counts in the file at `path` from now on (the header's
  // TIOCONV_FAULT_COUNTS).
  void keepCountsIn(const std::string& path);
  // Appends every change and sync to the change log at `path` from now on
  // (the header's TIOCONV_FAULT_CHANGES).
  void keepChangesIn(const std::string& path);

  // The calls of `call` made for `channel` so far.
  long callsMade(SystemCall call, int channel) const;

 protected:
  Fault meet(const CallSite& site) override;
  void noteMade(const CallSite& site, int64_t result) override;
  int channelOf(int fd) const override;
  void noteOpened(int fd, int channel) override;
  void noteClosing(int fd) override;

 private:
  static constexpr int MOST_DESCRIPTORS = 1024;
  static constexpr int CHANNEL_ROWS = 9;
  static constexpr int CALL_KINDS = static_cast<int>(SystemCall::Count);

  Fault planned(const CallSite& site, long nth);
  Fault byBytes(const CallSite& site);
  void writeCount(int call, int row, long count) const;
  void logChange(const CallSite& site, int64_t result);
  void logPowerLoss(const CallSite& site, long nth);

  FaultPlan plan_;
  int planRow_ = 0;
  std::atomic<bool> signalsRaised_{false};
  std::atomic<bool> secondPending_{false};
  std::atomic<int> channelOf_[MOST_DESCRIPTORS];
  std::atomic<long> calls_[CALL_KINDS][CHANNEL_ROWS];
  int countsFd_ = -1;
  int changesFd_ = -1;
  // What the path of the open being made was before it (opens are made by
  // one thread at a time): whether it existed, and its length.
  bool openTargetExisted_ = false;
  int64_t openTargetLength_ = 0;
};

}  // namespace tio
