/*
 * Works on one unit's open descriptor through the door it was opened by, and throws a refusal as a
 * failure carrying the unit and its path. The descriptor has a single owner: a move hands it over
 * and leaves -1 behind, which marks a unit as not connected. The offset kept beside it is only
 * what was last known, and -1 there means unknown. cutBack and readBytesAt do not test for a
 * missing descriptor, so they need a connected unit.
 */
#include "units/unitfile.h"

#include <cerrno>
#include <utility>

#include "os/systemdoor.h"
#include "units/failure.h"
#include "units/unitframes.h"

namespace tio {

void raiseFileFailure(const UnitFile& file, int number, int systemError, std::string detail) {
  raiseFailureOn(file.path(), number, file.unit(), systemError, std::move(detail));
}

UnitFailure withFilePath(UnitFailure failure, std::span<const UnitFile* const> files) {
  if (!failure.path.empty()) return failure;
  for (const UnitFile* file : files) {
    // A default-constructed file has unit 0 and no path; the path test stops it from matching a
    // failure on unit 0 and ending the search early.
    if (file != nullptr && file->unit() == failure.unit && !file->path().empty()) {
      failure.path = file->path();
      break;
    }
  }
  return failure;
}

UnitFile::UnitFile(SystemDoor& door, int unit, std::string path, int fd, bool readOnly, int64_t position,
                   int writeRefusal)
    : door_(&door),
      unit_(unit), path_(std::move(path)), fd_(fd), readOnly_(readOnly), writeRefusal_(writeRefusal), position_(position) {}

// A unit given up unclosed belongs to a stop: its close cannot be reported
// any more, and a refusal changes nothing the stop reports.
UnitFile::~UnitFile() {
  if (fd_ >= 0) door_->closeFile(fd_);
}

// The source gives up its descriptor, so its destructor closes nothing.
UnitFile::UnitFile(UnitFile&& other) noexcept
    : door_(other.door_),
      unit_(other.unit_),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      readOnly_(other.readOnly_),
      writeRefusal_(other.writeRefusal_),
      cutArmed_(other.cutArmed_),
      position_(other.position_) {}

UnitFile& UnitFile::operator=(UnitFile&& other) noexcept {
  if (this != &other) {
    // Closed through the old door before both are overwritten, else the descriptor would leak; a
    // refusal is dropped, as nothing may be thrown here.
    if (fd_ >= 0) door_->closeFile(fd_);
    door_ = other.door_;
    unit_ = other.unit_;
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    readOnly_ = other.readOnly_;
    writeRefusal_ = other.writeRefusal_;
    cutArmed_ = other.cutArmed_;
    position_ = other.position_;
  }
  return *this;
}

UnitFileState UnitFile::fileState() const {
  const FileIdentity identity = door_->fileIdentity(fd_);
  if (identity.error != 0) raiseFileFailure(*this, FAIL_READ, identity.error);
  return {identity.regular, identity.device, identity.inode, identity.length, identity.modifiedNs, identity.changedNs};
}

bool UnitFile::canBePositioned() const {
  if (fd_ < 0) return false;
  const FileIdentity identity = door_->fileIdentity(fd_);
  if (identity.error != 0) raiseFileFailure(*this, FAIL_OPEN, identity.error);
  // These kinds are ruled out first, so the answer for them does not depend on how the system
  // treats an offset request.
  if (identity.fifo || identity.socket || door_->isTerminal(fd_)) return false;
  const SystemResult here = door_->positionOf(fd_);
  if (here.error == ESPIPE) return false;
  if (here.refused()) raiseFileFailure(*this, FAIL_OPEN, here.error);
  return true;
}

void UnitFile::cutBack(int64_t length) {
  if (readOnly_) raiseFileFailure(*this, FAIL_READ_ONLY, writeRefusal_);
  // Forgotten before the cut, so that a refused one leaves the offset unknown rather than pointing
  // past a changed end.
  position_ = -1;
  const SystemResult cut = door_->cutBack(fd_, length);
  if (cut.refused()) raiseFileFailure(*this, FAIL_WRITE, cut.error);
  position_ = length;
}

void UnitFile::forceToDisk() const {
  if (!fileState().regular) return;
  const SystemResult synced = door_->syncData(fd_);
  if (synced.refused()) raiseFileFailure(*this, FAIL_WRITE, synced.error);
}

size_t UnitFile::readBytesAt(int64_t offset, void* dest, size_t length) const {
  const SystemResult got = door_->readAt(fd_, offset, dest, length);
  if (got.refused()) raiseFileFailure(*this, FAIL_READ, got.error);
  return static_cast<size_t>(got.value);
}

std::optional<FrameTail> UnitFile::frameTail() const {
  if (fd_ < 0) return std::nullopt;
  // A refused fstat is no reason to skip the check: it stops the run.
  const FileIdentity identity = door_->fileIdentity(fd_);
  if (identity.error != 0) raiseFileFailure(*this, FAIL_READ, identity.error);
  if (!identity.regular) return std::nullopt;
  // frameRuleOf throws std::logic_error for a unit without framed records, but only a connected
  // regular file gets this far.
  const FrameTail tail = checkFrameTail(*door_, fd_, static_cast<uint64_t>(identity.length), frameRuleOf(unit_));
  if (tail.error != 0) raiseFileFailure(*this, FAIL_READ, tail.error);
  return tail;
}

void UnitFile::close() {
  if (fd_ < 0) return;
  // Given up before the outcome is known: after a refused close the destructor must not close the
  // same number again, which may by then belong to another file.
  const int fd = std::exchange(fd_, -1);
  const SystemResult closed = door_->closeFile(fd);
  if (closed.refused()) raiseFileFailure(*this, FAIL_CLOSE, closed.error);
}

}  // namespace tio
