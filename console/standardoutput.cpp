/*
 * Folds direct writes and stdio's flush into one error number, first failure winning, from which
 * the closing message and exit status follow.
 */
#include "console/standardoutput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace tio {

bool StandardOutput::write(std::string_view text) {
  if (refusal_ != 0) return false;
  if (text.empty()) return true;
  // writeWhole loops over short writes; what it refuses is refused for good.
  const SystemResult written = door_->writeWhole(descriptor_, -1, text.data(), text.size());
  // A refusal without an error number becomes EIO, because 0 here means intact.
  if (written.refused()) refusal_ = written.error != 0 ? written.error : EIO;
  return refusal_ == 0;
}

void StandardOutput::flushStdio() {
  // ferror can report an earlier failure without setting errno, so a stale number must not pass
  // for its reason.
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (failed && refusal_ == 0) refusal_ = errno != 0 ? errno : EIO;
}

void StandardOutput::sayRefusal(std::string_view program) const {
  if (refusal_ == 0) return;
  std::string line(program);
  line.append(": cannot write standard output: ").append(std::strerror(refusal_)).push_back('\n');
  door_->writeWhole(STANDARD_ERROR, -1, line.data(), line.size());
}

int statusAfterOutput(StandardOutput& output, std::string_view program, int status, int refusedStatus) {
  // Buffered printf text may fail only here, so intact() is asked afterwards.
  output.flushStdio();
  if (output.intact()) return status;
  output.sayRefusal(program);
  return status != 0 ? status : refusedStatus;
}

void refuseWritesToClosedPipes() { SystemDoor::ignoreSignal(SIGPIPE); }

}  // namespace tio
