#pragma once
// A unit file: the open file of one unit, owned by whoever opened it
// (units/unitopen.h opens one by the unit table's rules). It closes its
// descriptor when it goes, ignoring a refusal, as a failure stop must;
// a run that ends well closes each unit with close(), which reports one.
//
// What a unit holds is read and written by its organisation:
// units/sequentialrecords.h for units 12, 14, 48 and 93 (framed records),
// units/directrecords.h for unit 11 (16-byte records, no framing). The
// members here are the raw operations every organisation shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "os/systemdoor.h"
#include "units/failure.h"
#include "units/framefile.h"
#include "units/unittable.h"

namespace tio {

// What identifies a unit's file from one run to the next, and its length.
struct UnitFileState {
  bool regular;     // a regular file; devices and pipes have no length to keep
  uint64_t device;
  uint64_t inode;
  int64_t length;   // bytes in the file (0 when not regular)
  int64_t modifiedNs;  // last change of its contents
  int64_t changedNs;   // last change of its contents or inode, which no one can set by hand
};

class UnitFile;

// Throws the UnitFailure of `number` on the unit of `file`, with its path.
[[noreturn]] void raiseFileFailure(const UnitFile& file, int number, int systemError = 0, std::string detail = {});

// The failure with its path set from the one of `files` that holds its
// unit, when it has none yet; as it is otherwise.
UnitFailure withFilePath(UnitFailure failure, std::span<const UnitFile* const> files);

class UnitFile {
 public:
  // No file: not connected.
  UnitFile() = default;
  // Takes over fd, opened for the unit; `position` is its offset, -1 when
  // unknown or when the file cannot be positioned. `writeRefusal` is the
  // errno with which the system refused to open it for writing, when that
  // is why it was connected for reading only.
  // `path` is the file's path as the unit was opened by; every failure on
  // the unit names it.
  // `door` is the one it was opened through: every later call on the file
  // goes through it, and the door outlives the file.
  UnitFile(SystemDoor& door, int unit, std::string path, int fd, bool readOnly, int64_t position,
           int writeRefusal = 0);
  ~UnitFile();
  UnitFile(UnitFile&& other) noexcept;
  UnitFile& operator=(UnitFile&& other) noexcept;
  UnitFile(const UnitFile&) = delete;
  UnitFile& operator=(const UnitFile&) = delete;

  int unit() const { return unit_; }
  const std::string& path() const { return path_; }
  bool connected() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The door the file was opened through; only for a connected file.
  SystemDoor& door() const { return *door_; }
  // Whether the unit could only be connected for reading.
  bool readOnly() const { return readOnly_; }
  // Why a unit written to could only be read: the errno of the refused open
  // for writing (its text goes with failure 47); 0 for a unit only read.
  int writeRefusal() const { return writeRefusal_; }

  // The file offset when known (after positioning and writes), else -1:
  // writes keep it, so that no record needs a positioning call of its own.
  int64_t position() const { return position_; }
  void setPosition(int64_t position) { position_ = position; }
  // A rewind arms the cut: the next record written ends the file.
  void armCut() { cutArmed_ = true; }
  bool takeArmedCut() {
    const bool armed = cutArmed_;
    cutArmed_ = false;
    return armed;
  }

  // The state of the file; a refused fstat stops with 39.
  UnitFileState fileState() const;
  // Whether the file can be positioned (not a pipe, socket or terminal); a
  // refused check stops with 30.
  bool canBePositioned() const;
  // Cuts the file back to `length` bytes and positions it at its new end.
  // A refusal stops with 38; a unit connected for reading only stops with 47.
  void cutBack(int64_t length);
  // Forces the file's data (and its length) to the disk; nothing for a file
  // that is not regular. A refusal stops with 38.
  void forceToDisk() const;
  // Reads up to `length` bytes at `offset` into dest without moving the
  // position: the count read, short only at the end of the file. A refusal
  // stops with 39.
  size_t readBytesAt(int64_t offset, void* dest, size_t length) const;
  // How the file of unit 12 or 14 ends, judged by the unit's frame rule
  // (units/framefile.h, checkFrameTail): whether on whole records, where
  // they end and what follows them, and how many whole records there are.
  // For a sound file that costs an fstat and one read of its last record,
  // never a walk; only a damaged file is walked. Nothing for a file that is
  // not regular (devices and pipes are not checked). A refused read stops
  // with 39.
  std::optional<FrameTail> frameTail() const;

  // Closes the file; a refusal stops with 28. Nothing when not connected.
  void close();

 private:
  SystemDoor* door_ = nullptr;
  int unit_ = 0;
  std::string path_;
  int fd_ = -1;
  bool readOnly_ = false;
  int writeRefusal_ = 0;
  bool cutArmed_ = false;
  int64_t position_ = -1;
};

}  // namespace tio
