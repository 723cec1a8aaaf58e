// The fault door (os/faultdoor.h): built into the tests and tioconv-faults
// only.

#include "os/faultdoor.h"

#include "os/changelog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tio {

namespace {

// Indexed by the SystemCall value: plans, count lines and call names all turn a call into text
// through this table. A new call kind needs its name at the enumerator's own position.
constexpr const char* CALL_NAMES[] = {"open",     "read", "readat", "write", "length", "position", "truncate",
                                      "lock",     "close", "sync",  "unlink", "flags", "rename"};
// Checks the number of names, not their order.
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == static_cast<size_t>(SystemCall::Count));

// What the counters and the change log store is a row's index in the table below, not its channel
// number, so the order of rows decides what a logged row means.
struct ChannelName {
  int channel;
  const char* name;
};
// The last row, other, takes every channel not named before it.
constexpr ChannelName CHANNELS[] = {{11, "11"},
                                    {12, "12"},
                                    {14, "14"},
                                    {48, "48"},
                                    {93, "93"},
                                    {CHANNEL_JOURNAL, "journal"},
                                    {CHANNEL_STANDARD_OUTPUT, "stdout"},
                                    {CHANNEL_STANDARD_ERROR, "stderr"},
                                    {CHANNEL_OTHER, "other"}};
// Nine rows, the same as CHANNEL_ROWS in the header, which sizes calls_. A row added to the table
// needs that constant raised too, or channelRow() would index past the array.
constexpr int CHANNEL_COUNT = sizeof CHANNELS / sizeof CHANNELS[0];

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

// The result is a valid row for whatever number comes in: 48 gives row 3, an unlisted 20 gives row
// 8 (other).
int channelRow(int channel) {
  for (int i = 0; i < CHANNEL_COUNT; ++i) {
    if (CHANNELS[i].channel == channel) return i;
  }
  return CHANNEL_COUNT - 1;  // other
}

// An exact, case-sensitive match. The pointer leads into a constant table, so it stays valid after
// `name` is gone.
template <typename Row, size_t N>
const Row* byName(const Row (&rows)[N], const std::string& name) {
  for (const Row& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// A whole number of `text` from `at`; false when none is there.
bool readNumber(const std::string& text, size_t* at, int64_t* number) {
  const char* start = text.c_str() + *at;
  char* end = nullptr;
  // strtoll reports overflow through errno alone and does not clear it on success, so an old error
  // would look like one.
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  // strtoll accepts a leading sign, hence the look at the first character. On false neither `*at`
  // nor `*number` has moved.
  if (end == start || errno != 0 || value < 0 || *start == '-' || *start == '+') return false;
  *number = value;
  *at += static_cast<size_t>(end - start);
  return true;
}

// WHICH: "N", "N+", "@A" or "@A-B".
bool readWhich(const std::string& text, FaultPlan* plan) {
  size_t at = 0;
  // "@100-200" sets fromByte 100 and untilByte 200 and leaves nth at 0, by which meet() later
  // knows a plan by bytes.
  if (text.rfind('@', 0) == 0) {
    at = 1;
    if (!readNumber(text, &at, &plan->fromByte)) return false;
    if (at < text.size() && text[at] == '-') {
      ++at;
      // The end is exclusive, so "@5-5" would name no byte and is refused.
      if (!readNumber(text, &at, &plan->untilByte) || plan->untilByte <= plan->fromByte) return false;
    }
    return at == text.size();
  }
  int64_t nth = 0;
  // 0 is refused because nth 0 marks a plan by bytes.
  if (!readNumber(text, &at, &nth) || nth < 1) return false;
  plan->nth = static_cast<long>(nth);
  plan->onward = at < text.size() && text[at] == '+';
  if (plan->onward) ++at;
  // Text left over, as in "3x", makes the whole plan invalid.
  return at == text.size();
}

// Sets just the fields its kind needs and relies on the defaults of a fresh FaultPlan for the
// others. Signals do not return here: they are raised in planned() or byBytes(), before the fault
// is handed back.
bool readKind(const std::string& kind, FaultPlan* plan) {
  if (kind == "short" || kind == "short-EIO" || kind == "short-SIGKILL") {
    plan->kind = FaultKind::Short;
    plan->thenRefused = kind == "short-EIO";
    plan->thenKilled = kind == "short-SIGKILL";
  } else if (kind == "powerloss") {
    plan->kind = FaultKind::Interrupt;
    plan->powerLoss = true;
  } else if (kind == "zero") {
    plan->kind = FaultKind::Zero;
  } else if (kind == "eintr") {
    plan->kind = FaultKind::Interrupt;
  } else if (const ErrorName* error = byName(ERRORS, kind)) {
    plan->kind = FaultKind::Refuse;
    plan->error = error->error;
  } else if (const size_t plus = kind.find('+'); plus != std::string::npos) {
    const SignalName* first = byName(SIGNALS, kind.substr(0, plus));
    const SignalName* second = byName(SIGNALS, kind.substr(plus + 1));
    if (first == nullptr || second == nullptr) return false;
    plan->kind = FaultKind::Short;
    plan->signal = first->signal;
    plan->secondSignal = second->signal;
  } else if (const SignalName* signal = byName(SIGNALS, kind)) {
    plan->kind = FaultKind::Interrupt;
    plan->signal = signal->signal;
  } else {
    return false;
  }
  return true;
}

// The counts file holds one line of COUNT_LINE bytes for every call and
// channel, "CALL CHANNEL N" padded with blanks, rewritten in place as its
// count grows: a run may end by _Exit or a signal, and the counts so far are
// in the file all the same.
constexpr size_t COUNT_LINE = 32;

}  // namespace

// Splits the text at its colons into exactly four parts, then looks each one up.
// "write:journal:3:EIO" becomes call Write, channel CHANNEL_JOURNAL, nth 3, kind Refuse with EIO.
std::optional<FaultPlan> faultPlanOf(const std::string& text) {
  std::string parts[4];
  int part = 0;
  for (const char c : text) {
    if (c != ':') {
      // `part` is at most 3 here: a fourth colon returns before a fifth part could be written to.
      parts[part] += c;
    } else if (++part > 3) {
      return std::nullopt;
    }
  }
  if (part != 3) return std::nullopt;
  FaultPlan plan;
  for (int i = 0; i < static_cast<int>(SystemCall::Count); ++i) {
    // A name that matches nothing leaves plan.call at Count, which the test below refuses.
    if (parts[0] == CALL_NAMES[i]) plan.call = static_cast<SystemCall>(i);
  }
  const ChannelName* channel = byName(CHANNELS, parts[1]);
  if (plan.call == SystemCall::Count || channel == nullptr) return std::nullopt;
  plan.channel = channel->channel;
  if (!readWhich(parts[2], &plan) || !readKind(parts[3], &plan)) return std::nullopt;
  return plan;
}

// The inverse of the first three parts of a plan: call 3, row 5, nth 7 gives "write:journal:7".
// Numbers outside the tables give "?" instead of reading past them.
std::string callNameOf(uint32_t call, uint32_t channelRow, int64_t nth) {
  if (call >= static_cast<uint32_t>(SystemCall::Count) || channelRow >= static_cast<uint32_t>(CHANNEL_COUNT)) {
    return "?";
  }
  return std::string(CALL_NAMES[call]) + ":" + CHANNELS[channelRow].name + ":" + std::to_string(nth);
}

// Descriptors 1 and 2 are open before the door exists, so no noteOpened() call would name their
// channels; they are set here.
FaultDoor::FaultDoor() {
  for (std::atomic<int>& channel : channelOf_) channel.store(CHANNEL_OTHER);
  channelOf_[STANDARD_OUTPUT].store(CHANNEL_STANDARD_OUTPUT);
  channelOf_[STANDARD_ERROR].store(CHANNEL_STANDARD_ERROR);
  for (auto& row : calls_) {
    for (std::atomic<long>& count : row) count.store(0);
  }
}

FaultDoor::~FaultDoor() {
  if (countsFd_ >= 0) close(countsFd_);
  if (changesFd_ >= 0) close(changesFd_);
}

// Keeps the plan's row, not its channel, because meet() compares rows. As the counts are not
// reset, nth counts from the door's construction: after five journal writes, a plan for the next
// one must say 6.
void FaultDoor::arm(const FaultPlan& plan) {
  plan_ = plan;
  planRow_ = channelRow(plan.channel);
  signalsRaised_.store(false);
  secondPending_.store(false);
}

// The two record files are set up before the plan is read, so they are kept even when there is no
// plan or it is refused. An empty value counts as unset.
bool FaultDoor::armFromEnvironment() {
  if (const char* counts = environmentValue("TIOCONV_FAULT_COUNTS"); counts != nullptr && *counts != '\0') {
    keepCountsIn(counts);
  }
  if (const char* changes = environmentValue("TIOCONV_FAULT_CHANGES"); changes != nullptr && *changes != '\0') {
    keepChangesIn(changes);
  }
  const char* text = environmentValue("TIOCONV_FAULT");
  if (text == nullptr || *text == '\0') return true;
  const std::optional<FaultPlan> plan = faultPlanOf(text);
  if (!plan.has_value()) return false;
  arm(*plan);
  return true;
}

void FaultDoor::keepCountsIn(const std::string& path) {
  if (countsFd_ >= 0) close(countsFd_);
  // Opened directly, not through the door, so that the record does not count itself. If the open
  // fails, the descriptor is -1 and writeCount() does nothing.
  countsFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (int call = 0; call < CALL_KINDS; ++call) {
    // Writes a line for each pair at once, so pairs that are not met in the run still read 0 and
    // the file has no gaps.
    for (int row = 0; row < CHANNEL_COUNT; ++row) writeCount(call, row, calls_[call][row].load());
  }
}

void FaultDoor::keepChangesIn(const std::string& path) {
  if (changesFd_ >= 0) close(changesFd_);
  changesFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Channels without a row of their own share one counter, so asking for one of them gives the sum
// for them all.
long FaultDoor::callsMade(SystemCall call, int channel) const {
  return calls_[static_cast<int>(call)][channelRow(channel)].load();
}

// Async-signal-safe: the handler's writes come here too.
void FaultDoor::writeCount(int call, int row, long count) const {
  // The line is built by hand in a stack buffer, since snprintf and heap allocation are not on the
  // list of async-signal-safe functions.
  if (countsFd_ < 0) return;
  char line[COUNT_LINE];
  std::memset(line, ' ', sizeof line);
  size_t at = 0;
  for (const char* c = CALL_NAMES[call]; *c != '\0'; ++c) line[at++] = *c;
  line[at++] = ' ';
  for (const char* c = CHANNELS[row].name; *c != '\0'; ++c) line[at++] = *c;
  line[at++] = ' ';
  char digits[24];
  size_t length = 0;
  // Digits come out last first, 120 as '0', '2', '1', and are copied backwards below. The do-while
  // gives a count of 0 its one digit.
  do {
    digits[length++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count > 0);
  while (length > 0) line[at++] = digits[--length];
  // The longest names, such as "truncate journal ", take 17 bytes, which leaves 14 for digits
  // before this newline.
  line[COUNT_LINE - 1] = '\n';
  const off_t offset = static_cast<off_t>((call * CHANNEL_COUNT + row) * COUNT_LINE);
  // pwrite takes its own offset, so a signal handler that writes a count in between cannot disturb
  // a shared file position.
  const ssize_t ignored = pwrite(countsFd_, line, sizeof line, offset);
  (void)ignored;
}

// Runs before the system call. It counts first and looks for a fault afterwards, so refused and
// interrupted calls have numbers too, and a count is in the file before a signal can end the
// process.
Fault FaultDoor::meet(const CallSite& site) {
  const int call = static_cast<int>(site.call);
  const int row = channelRow(site.channel);
  // fetch_add returns the old value; adding 1 gives this call a number no other thread gets for
  // the same pair.
  const long nth = calls_[call][row].fetch_add(1) + 1;
  writeCount(call, row, nth);
  // Once the open is made, it can no longer be told whether it created or emptied the file.
  // noteMade() and logChange() read these two fields afterwards.
  if (changesFd_ >= 0 && site.call == SystemCall::Open && site.path != nullptr) {
    struct stat before;
    openTargetExisted_ = lstat(site.path, &before) == 0;
    openTargetLength_ = openTargetExisted_ ? static_cast<int64_t>(before.st_size) : 0;
  }
  if (plan_.call != site.call || planRow_ != row) return {};
  // The exchange lets one call take the pending signal. That call then goes on without a fault,
  // even if the plan would name it as well.
  if (secondPending_.exchange(false)) {
    raise(plan_.secondSignal);
    return {};
  }
  return plan_.nth > 0 ? planned(site, nth) : byBytes(site);
}

// A plan by count: the Nth call (and the ones after it the plan names).
Fault FaultDoor::planned(const CallSite& site, long nth) {
  // With "3:short-EIO" call 3 is short, call 4 gets EIO and call 5 goes through. This stands
  // before the match below, which would let call 4 pass.
  if (plan_.thenRefused && nth == plan_.nth + 1) return {FaultKind::Refuse, EIO};
  if (plan_.thenKilled && nth == plan_.nth + 1) raise(SIGKILL);
  if (plan_.onward ? nth < plan_.nth : nth != plan_.nth) return {};
  if (plan_.powerLoss) {
    // The entry has to be written first: nothing runs after SIGKILL.
    logPowerLoss(site, nth);
    raise(SIGKILL);
  }
  // raise() returns once a handler has run in this thread, so the EINTR or short transfer that
  // follows looks to the caller like the signal's own effect.
  if (plan_.signal != 0) raise(plan_.signal);
  if (plan_.secondSignal != 0) secondPending_.store(true);
  return {plan_.kind, plan_.error};
}

// A plan by bytes: the transfers that start in the stretch, and the part
// before it of one that reaches it.
Fault FaultDoor::byBytes(const CallSite& site) {
  // Without a known offset there is nothing to compare; readNext(), for one, passes -1.
  if (site.offset < 0) return {};
  // The stretch is half open: for "@100-200" a transfer at 100 is inside, one at 200 is not.
  const bool inside = site.offset >= plan_.fromByte && (plan_.untilByte < 0 || site.offset < plan_.untilByte);
  if (!inside) {
    const bool reaches = site.offset < plan_.fromByte &&
                         site.offset + static_cast<int64_t>(site.length) > plan_.fromByte;
    // With fromByte 1000, a transfer of 300 bytes at 900 is cut to 100. The caller's loop then
    // asks again at 1000, inside the stretch, and meets the fault itself. Plans with a signal
    // leave such a transfer whole.
    if (reaches && plan_.signal == 0) return {FaultKind::Short, 0, static_cast<size_t>(plan_.fromByte - site.offset)};
    return {};
  }
  if (plan_.signal != 0) {
    // Callers retry an interrupted transfer at the same offset, so raising the signal again each
    // time would keep them there for good.
    if (signalsRaised_.exchange(true)) return {};
    raise(plan_.signal);
    if (plan_.secondSignal != 0) secondPending_.store(true);
  }
  return {plan_.kind, plan_.error};
}

int FaultDoor::channelOf(int fd) const {
  // Descriptors from 1024 up have no slot and count as other.
  return fd >= 0 && fd < MOST_DESCRIPTORS ? channelOf_[fd].load() : CHANNEL_OTHER;
}

void FaultDoor::noteOpened(int fd, int channel) {
  if (fd >= 0 && fd < MOST_DESCRIPTORS) channelOf_[fd].store(channel);
}

void FaultDoor::noteClosing(int fd) {
  // Descriptors 0 to 2 keep their channels. closeFile() calls this before close(), because the
  // number may be reused as soon as it is released, and a later reset could wipe the new file's
  // channel.
  if (fd > STANDARD_ERROR && fd < MOST_DESCRIPTORS) channelOf_[fd].store(CHANNEL_OTHER);
}

}  // namespace tio

namespace tio {

namespace {

constexpr size_t MOST_PATH = 4096;

// Where the name `path` lives: its folder's device and inode, and the offset
// of its last part in `path`; false when the folder cannot be found.
bool folderOfName(const char* path, ChangeEntry* entry, bool other, size_t* lastPart) {
  // "/a/b.txt" gives folder "/a" and last part at 3; "b.txt" gives "." and 0.
  size_t length = std::strlen(path);
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  char folder[MOST_PATH];
  if (slash == 0) {
    folder[0] = '.';
    folder[1] = '\0';
  } else {
    // The slash is dropped from the folder's name except for the root, where it is the whole name.
    const size_t folderLength = slash == 1 ? 1 : slash - 1;
    if (folderLength >= MOST_PATH) return false;
    std::memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
  }
  struct stat info;
  if (stat(folder, &info) != 0) return false;
  (other ? entry->otherFolderDevice : entry->folderDevice) = static_cast<uint64_t>(info.st_dev);
  (other ? entry->otherFolderInode : entry->folderInode) = static_cast<uint64_t>(info.st_ino);
  *lastPart = slash;
  return true;
}

// The file of fd; false unless it is a regular file or a folder.
bool fileOf(int fd, ChangeEntry* entry, bool* folder) {
  struct stat info;
  // Output to a pipe or terminal stops here, as it leaves nothing on a disk to rebuild.
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
  entry->device = static_cast<uint64_t>(info.st_dev);
  entry->inode = static_cast<uint64_t>(info.st_ino);
  *folder = S_ISDIR(info.st_mode);
  return true;
}

// Layout: the fixed entry, both names without terminators, then the data. The lengths in the entry
// are what separates them, so they must be set before this call. The casts serve iovec's non-const
// pointer; writev only reads.
void appendEntry(int logFd, const ChangeEntry& entry, const char* name, const char* otherName, const void* data) {
  iovec parts[4] = {{const_cast<ChangeEntry*>(&entry), sizeof entry},
                    {const_cast<char*>(name), entry.nameLength},
                    {const_cast<char*>(otherName), entry.otherNameLength},
                    {const_cast<void*>(data), static_cast<size_t>(entry.dataLength)}};
  // One call, so that an entry is whole in the log or not there.
  const ssize_t ignored = writev(logFd, parts, 4);
  (void)ignored;
}

}  // namespace

// The change the call at `site` made, appended to the change log. Opens are
// judged against what meet() saw of their path: made by the open, or
// emptied by it.
void FaultDoor::noteMade(const CallSite& site, int64_t result) {
  if (changesFd_ < 0) return;
  if (site.call == SystemCall::Open && site.path != nullptr) {
    struct stat info;
    // For an open, `result` is the new descriptor. Folders opened for syncing end here.
    if (fstat(static_cast<int>(result), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A 500-byte file now 0 bytes long was emptied; an existing file of unchanged length was
    // merely opened and is not logged.
    if (!openTargetExisted_ || openTargetLength_ > info.st_size) logChange(site, result);
    return;
  }
  if (site.call == SystemCall::Write || site.call == SystemCall::Truncate || site.call == SystemCall::Sync ||
      site.call == SystemCall::Rename || site.call == SystemCall::Unlink) {
    logChange(site, result);
  }
}

// Fills one entry according to the call and appends it at the end. Where the file or folder cannot
// be identified, it returns and the change is not logged.
void FaultDoor::logChange(const CallSite& site, int64_t result) {
  ChangeEntry entry;
  entry.call = static_cast<uint32_t>(site.call);
  entry.channelRow = static_cast<uint32_t>(channelRow(site.channel));
  // meet() has already counted this call, so the counter holds its number.
  entry.nth = calls_[entry.call][entry.channelRow].load();
  const char* name = "";
  const char* otherName = "";
  const void* data = nullptr;
  bool folder = false;
  size_t part = 0;
  switch (site.call) {
    case SystemCall::Open: {
      if (!fileOf(static_cast<int>(result), &entry, &folder) || !folderOfName(site.path, &entry, false, &part)) return;
      entry.kind = openTargetExisted_ ? ChangeKind::Cut : ChangeKind::Created;
      entry.offset = 0;
      name = site.path + part;
      break;
    }
    case SystemCall::Write: {
      if (site.fd < 0 || !fileOf(site.fd, &entry, &folder) || folder) return;
      // The start is worked back from the position after the write, since site.offset may be -1:
      // position 700 after 200 bytes means they began at 500.
      const off_t reached = lseek(site.fd, 0, SEEK_CUR);
      if (reached < 0) return;
      entry.kind = ChangeKind::Wrote;
      entry.offset = static_cast<int64_t>(reached) - result;
      entry.dataLength = static_cast<uint64_t>(result);
      data = site.data;
      break;
    }
    case SystemCall::Truncate: {
      // cutBack() gives a descriptor, cutFileAt() just a path.
      if (site.fd >= 0) {
        if (!fileOf(site.fd, &entry, &folder)) return;
      } else {
        struct stat info;
        if (site.path == nullptr || stat(site.path, &info) != 0) return;
        entry.device = static_cast<uint64_t>(info.st_dev);
        entry.inode = static_cast<uint64_t>(info.st_ino);
      }
      entry.kind = ChangeKind::Cut;
      // For a truncation, the site's offset is the file's new length.
      entry.offset = site.offset;
      break;
    }
    case SystemCall::Sync:
      if (site.fd < 0 || !fileOf(site.fd, &entry, &folder)) return;
      entry.kind = folder ? ChangeKind::SyncedFolder : ChangeKind::SyncedFile;
      break;
    case SystemCall::Rename: {
      size_t otherPart = 0;
      if (site.path == nullptr || site.otherPath == nullptr || !folderOfName(site.path, &entry, false, &part) ||
          !folderOfName(site.otherPath, &entry, true, &otherPart)) {
        return;
      }
      entry.kind = ChangeKind::Renamed;
      name = site.path + part;
      otherName = site.otherPath + otherPart;
      break;
    }
    case SystemCall::Unlink:
      // The name is already gone, so the entry identifies the file by its folder and last part,
      // not by its own inode.
      if (site.path == nullptr || !folderOfName(site.path, &entry, false, &part)) return;
      entry.kind = ChangeKind::Removed;
      name = site.path + part;
      break;
    default:
      return;
  }
  entry.nameLength = static_cast<uint32_t>(std::strlen(name));
  entry.otherNameLength = static_cast<uint32_t>(std::strlen(otherName));
  appendEntry(changesFd_, entry, name, otherName, data);
}

// Takes the number from meet() and names the call that was about to be made; it carries no file,
// name or data.
void FaultDoor::logPowerLoss(const CallSite& site, long nth) {
  if (changesFd_ < 0) return;
  ChangeEntry entry;
  entry.kind = ChangeKind::PowerLost;
  entry.call = static_cast<uint32_t>(site.call);
  entry.channelRow = static_cast<uint32_t>(channelRow(site.channel));
  entry.nth = nth;
  appendEntry(changesFd_, entry, "", "", nullptr);
}

}  // namespace tio
