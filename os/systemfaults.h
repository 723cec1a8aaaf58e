#pragma once
// Faults injected through the door (os/systemfiles.h), in the test
// build only: the program tioconv-faults is tioconv with this hook compiled
// in; tioconv itself has none, so no environment makes it misbehave.
//
// tioconv-faults reads two variables when it starts:
//   TIOCONV_FAULT="CALL:CHANNEL:N:KIND"  the Nth system call CALL made for
//       CHANNEL fails as KIND says; every other call goes to the system.
//       CALL: open read readat write length position truncate lock close
//       sync unlink flags (fcntl F_GETFL/F_SETFL) rename. CHANNEL: a unit number (11 12 14 48 93), journal,
//       stdout, stderr or other. KIND: an errno name (EIO, ENOSPC, EFBIG,
//       EACCES, ...), short (a transfer takes half the bytes asked, at least
//       one), short-EIO (short, and the next such call refused with EIO),
//       short-SIGKILL (short, and the process killed at the next such call:
//       a record or block cut where SIGKILL found it),
//       zero (a transfer takes none), eintr (the call is interrupted
//       before it starts), or a signal name (SIGTERM, SIGINT, ...: the
//       signal is raised inside the call, which is then interrupted;
//       SIGKILL ends the process there, before the call is made: a stop
//       at any system call; SIGSTOP holds it there until SIGCONT).
//       N+ in place of N: the Nth call and every later one.
//   TIOCONV_FAULT_COUNTS=PATH  the number of calls of each kind for each
//       channel is kept in PATH as the run goes, a line "CALL CHANNEL N"
//       each: what a test loops N over.
// A call is one system call: each turn of a loop over short transfers
// counts as one.

namespace tio {

enum class SystemCall {
  Open, Read, ReadAt, Write, Length, Position, Truncate, Lock, Close, Sync, Unlink, Flags, Rename, Count
};

enum class FaultKind { None, Refuse, Short, Zero, Interrupt };

struct Fault {
  FaultKind kind;
  int error;  // for Refuse
};

#ifdef TIOCONV_FAULT_INJECTION
// Counts the call and says what it meets. Async-signal-safe.
Fault faultFor(SystemCall call, int channel);
// The channel a descriptor was opened for (CHANNEL_OTHER when unknown).
int channelOf(int fd);
void noteChannel(int fd, int channel);
void forgetChannel(int fd);
#else
inline constexpr Fault faultFor(SystemCall, int) { return {FaultKind::None, 0}; }
inline constexpr int channelOf(int) { return 0; }
inline void noteChannel(int, int) {}
inline void forgetChannel(int) {}
#endif

}  // namespace tio
