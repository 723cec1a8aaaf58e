// The test build's hook in the door (os/systemfaults.h). Compiled only
// into tioconv-faults.

#include "os/systemfaults.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/channels.h"

namespace tio {

namespace {

// Counts calls per kind and channel, and decides from those counts whether a call meets the one
// armed fault. SETUP reads the environment before main and fills CHANNEL_OF, ARMED and COUNTS_FD;
// after that only the counters, the channel table and the counts file change. A descriptor's
// channel is stored by noteChannel, looked up by channelOf and put back to the default by
// forgetChannel. faultFor takes the channel, finds its row, raises the count, writes it out and
// compares it with ARMED.
constexpr const char* CALL_NAMES[] = {"open",     "read",     "readat", "write", "length", "position",
                                      "truncate", "lock",     "close",  "sync",  "unlink", "flags", "rename"};
// Catches a missing or extra name only. The names must also stand in the order of SystemCall,
// because its value is the index.
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == static_cast<size_t>(SystemCall::Count));

struct ChannelName {
  int channel;
  const char* name;
};
// A row's index, not its channel number, is used in CALLS, in ARMED and for the place in the
// counts file: channel 14 is row 2. The "other" row must stay last, since channelRow falls back to
// it.
constexpr ChannelName CHANNELS[] = {{11, "11"},
                                    {12, "12"},
                                    {14, "14"},
                                    {48, "48"},
                                    {93, "93"},
                                    {CHANNEL_JOURNAL, "journal"},
                                    {CHANNEL_STANDARD_OUTPUT, "stdout"},
                                    {CHANNEL_STANDARD_ERROR, "stderr"},
                                    {CHANNEL_OTHER, "other"}};
constexpr int CHANNEL_COUNT = sizeof CHANNELS / sizeof CHANNELS[0];
constexpr int CALL_COUNT = static_cast<int>(SystemCall::Count);

struct ErrorName {
  const char* name;
  int error;
};
constexpr ErrorName ERRORS[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},   {"EACCES", EACCES},
                                {"EPERM", EPERM},   {"EAGAIN", EAGAIN}, {"EBADF", EBADF},   {"EINVAL", EINVAL},
                                {"ENOENT", ENOENT}, {"EROFS", EROFS},   {"ESPIPE", ESPIPE}, {"EOVERFLOW", EOVERFLOW},
                                {"EDQUOT", EDQUOT}, {"ENOMEM", ENOMEM}};

struct SignalName {
  const char* name;
  int signal;
};
constexpr SignalName SIGNALS[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
                                  {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU},
                                  {"SIGKILL", SIGKILL}, {"SIGSTOP", SIGSTOP}};

constexpr int MOST_DESCRIPTORS = 1024;

// Holds channel numbers, not rows.
std::atomic<int> CHANNEL_OF[MOST_DESCRIPTORS];
std::atomic<long> CALLS[CALL_COUNT][CHANNEL_COUNT];

// Written by arm before main and only read afterwards, so its fields need no atomics.
struct Armed {
  bool armed = false;
  int call = 0;
  int channel = 0;  // row of CHANNELS
  long nth = 0;
  bool onward = false;  // "N+": the Nth call and every later one
  bool thenRefused = false;  // short-EIO: the call after the short one is refused with EIO
  bool thenKilled = false;   // short-SIGKILL: the process ends by SIGKILL at the call after the short one
  FaultKind kind = FaultKind::None;
  int error = 0;
  int signal = 0;  // raised inside the call
};
Armed ARMED;
int COUNTS_FD = -1;

int channelRow(int channel) {
  for (int i = 0; i < CHANNEL_COUNT; ++i) {
    if (CHANNELS[i].channel == channel) return i;
  }
  return CHANNEL_COUNT - 1;  // other
}

// Null when no row matches, which lets arm go on to its next table.
template <typename Row, size_t N>
const Row* byName(const Row (&rows)[N], const std::string& name) {
  for (const Row& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

[[noreturn]] void badSetting(const char* value) {
  std::fprintf(stderr, "tioconv-faults: TIOCONV_FAULT=\"%s\" is not CALL:CHANNEL:N:KIND\n", value);
  std::exit(125);
}

// Splits the setting at its colons and fills ARMED. "write:14:3+:ENOSPC" gives call 3, row 2, nth
// 3, onward true, and a refusal with ENOSPC.
void arm(const char* value) {
  std::string parts[4];
  int part = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c == ':') {
      // badSetting never returns, so a fourth colon cannot lead to a write past parts[3].
      if (++part > 3) badSetting(value);
    } else {
      parts[part] += *c;
    }
  }
  if (part != 3) badSetting(value);
  int call = -1;
  for (int i = 0; i < CALL_COUNT; ++i) {
    if (parts[0] == CALL_NAMES[i]) call = i;
  }
  int channel = -1;
  for (int i = 0; i < CHANNEL_COUNT; ++i) {
    if (parts[1] == CHANNELS[i].name) channel = i;
  }
  char* end = nullptr;
  const long nth = std::strtol(parts[2].c_str(), &end, 10);
  const bool onward = *end == '+';
  if (onward) ++end;
  // An end still at the start means no digits; anything left after the optional "+" is refused
  // too. Counts begin at 1, so an nth of 0 would never be met.
  if (call < 0 || channel < 0 || end == parts[2].c_str() || *end != '\0' || nth < 1) badSetting(value);
  ARMED = {true, call, channel, nth, onward, false, false, FaultKind::None, 0, 0};
  const std::string& kind = parts[3];
  if (kind == "short") {
    ARMED.kind = FaultKind::Short;
  } else if (kind == "short-EIO") {
    ARMED.kind = FaultKind::Short;
    ARMED.thenRefused = true;
  } else if (kind == "short-SIGKILL") {
    ARMED.kind = FaultKind::Short;
    ARMED.thenKilled = true;
  } else if (kind == "zero") {
    ARMED.kind = FaultKind::Zero;
  } else if (kind == "eintr") {
    ARMED.kind = FaultKind::Interrupt;
  } else if (const ErrorName* error = byName(ERRORS, kind)) {
    ARMED.kind = FaultKind::Refuse;
    ARMED.error = error->error;
  } else if (const SignalName* signal = byName(SIGNALS, kind)) {
    // When the process survives the signal, the call answers as interrupted.
    ARMED.kind = FaultKind::Interrupt;
    ARMED.signal = signal->signal;
  } else {
    badSetting(value);
  }
}

// The counts file holds one line of COUNT_LINE bytes for every call and
// channel, "CALL CHANNEL N" padded with blanks, rewritten in place as its
// count grows: a run may end by _Exit or a signal, and the counts so far are
// in the file all the same. Async-signal-safe.
constexpr size_t COUNT_LINE = 32;

void writeCount(int call, int channel, long count) {
  if (COUNTS_FD < 0) return;
  char line[COUNT_LINE];
  std::memset(line, ' ', sizeof line);
  size_t at = 0;
  for (const char* c = CALL_NAMES[call]; *c != '\0'; ++c) line[at++] = *c;
  line[at++] = ' ';
  for (const char* c = CHANNELS[channel].name; *c != '\0'; ++c) line[at++] = *c;
  line[at++] = ' ';
  char digits[24];
  size_t length = 0;
  // Digits come lowest first and are copied out reversed; testing at the end gives a count of 0
  // its "0".
  do {
    digits[length++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count > 0);
  while (length > 0) line[at++] = digits[--length];
  line[COUNT_LINE - 1] = '\n';
  const off_t offset = static_cast<off_t>((call * CHANNEL_COUNT + channel) * COUNT_LINE);
  const ssize_t ignored = pwrite(COUNTS_FD, line, sizeof line, offset);
  (void)ignored;
}

// Read once, before main: nothing the run does can arm a fault later.
struct Setup {
  Setup() {
    for (std::atomic<int>& channel : CHANNEL_OF) channel.store(CHANNEL_OTHER);
    CHANNEL_OF[STANDARD_OUTPUT].store(CHANNEL_STANDARD_OUTPUT);
    CHANNEL_OF[STANDARD_ERROR].store(CHANNEL_STANDARD_ERROR);
    if (const char* fault = std::getenv("TIOCONV_FAULT"); fault != nullptr && *fault != '\0') arm(fault);
    if (const char* counts = std::getenv("TIOCONV_FAULT_COUNTS"); counts != nullptr && *counts != '\0') {
      COUNTS_FD = open(counts, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // Writes every line at 0, so pairs that are never called are listed too.
      for (int call = 0; call < CALL_COUNT; ++call) {
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) writeCount(call, channel, 0);
      }
    }
  }
} SETUP;

}  // namespace

Fault faultFor(SystemCall call, int channel) {
  const int row = channelRow(channel);
  // The atomic add gives concurrent calls different numbers, so exactly one of them is the Nth.
  const long nth = CALLS[static_cast<int>(call)][row].fetch_add(1) + 1;
  writeCount(static_cast<int>(call), row, nth);
  if (!ARMED.armed || ARMED.call != static_cast<int>(call) || ARMED.channel != row) return {FaultKind::None, 0};
  // Must precede the test for nth below, which would answer None. With "write:14:3:short-EIO" the
  // third write is cut, the fourth refused and the fifth untouched.
  if (ARMED.thenRefused && nth == ARMED.nth + 1) return {FaultKind::Refuse, EIO};
  if (ARMED.thenKilled && nth == ARMED.nth + 1) raise(SIGKILL);
  if (ARMED.onward ? nth < ARMED.nth : nth != ARMED.nth) return {FaultKind::None, 0};
  if (ARMED.signal != 0) raise(ARMED.signal);
  return {ARMED.kind, ARMED.error};
}

// Descriptors outside the table, -1 included, count as CHANNEL_OTHER.
int channelOf(int fd) { return fd >= 0 && fd < MOST_DESCRIPTORS ? CHANNEL_OF[fd].load() : CHANNEL_OTHER; }

void noteChannel(int fd, int channel) {
  if (fd >= 0 && fd < MOST_DESCRIPTORS) CHANNEL_OF[fd].store(channel);
}

// The system may reuse a closed number, which must not inherit the old channel. Descriptors up to
// STANDARD_ERROR keep theirs.
void forgetChannel(int fd) {
  if (fd > STANDARD_ERROR && fd < MOST_DESCRIPTORS) CHANNEL_OF[fd].store(CHANNEL_OTHER);
}

}  // namespace tio
