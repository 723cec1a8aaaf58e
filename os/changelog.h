#pragma once
// The change log of the fault door (os/faultdoor.h, TIOCONV_FAULT_CHANGES):
// one entry per change the system made to a regular file or a folder, and
// per sync, in the order the calls were made. An entry is a ChangeEntry
// (host byte order: the log is read back on the machine that wrote it),
// then nameLength bytes of name, otherNameLength bytes of the other name
// and dataLength bytes of data. A file is named by its device and inode, a
// name by its folder's device and inode and its last part. The log says
// what reached the page cache; which of it a sync made durable is for its
// reader to work out (tests/powerloss.h).

#include <cstdint>

namespace tio {

enum class ChangeKind : uint32_t {
  Created = 1,   // name (in folder) made, for the new file device/inode
  Wrote,         // data written to the file at offset
  Cut,           // the file cut (or emptied by an open) to offset bytes
  SyncedFile,    // fdatasync of the file: its data and length durable
  SyncedFolder,  // fsync of the folder device/inode: its names durable
  Renamed,       // name (in folder) given the name otherName (in otherFolder)
  Removed,       // name (in folder) removed
  PowerLost,     // the power failed before the call this entry names
};

inline constexpr uint32_t CHANGE_ENTRY_MAGIC = 0x31474c50;  // "PLG1"

struct ChangeEntry {
  uint32_t magic = CHANGE_ENTRY_MAGIC;
  ChangeKind kind = ChangeKind::PowerLost;
  // The call that made the change, as the door counts calls: its kind
  // (SystemCall), its channel's row in the counts and its number there.
  uint32_t call = 0;
  uint32_t channelRow = 0;
  int64_t nth = 0;
  uint64_t device = 0, inode = 0;
  uint64_t folderDevice = 0, folderInode = 0;
  uint64_t otherFolderDevice = 0, otherFolderInode = 0;
  int64_t offset = 0;
  uint64_t dataLength = 0;
  uint32_t nameLength = 0;
  uint32_t otherNameLength = 0;
};

}  // namespace tio
