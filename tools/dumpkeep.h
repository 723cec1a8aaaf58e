#pragma once
// What a mend cuts from a file is kept beside it, as a file checker keeps
// what it cannot place: the bytes from the cut to the end, in a new file
// PATH.cut-OFFSET (PATH.cut-OFFSET-2 and so on when that name is taken),
// synced with its folder before the cut, so that a cut that turns out to
// be the wrong reading of the files is undone by appending them again.

#include <cstdint>
#include <string>

#include "os/systemdoor.h"

namespace tiodump {

struct KeptBytes {
  std::string path;  // the file that holds them
  uint64_t length;
};

// Copies bytes [from, end of file) of the file at `path` into a new file
// beside it, forced to the disk with the folder's new name. Throws
// std::runtime_error, nothing left behind, when the copy cannot be made.
KeptBytes keepBytesFrom(tio::SystemDoor& door, const std::string& path, uint64_t from);

// Removes the kept file again (a cut that was not made after all).
void dropKeptBytes(tio::SystemDoor& door, const KeptBytes& kept);

// The one line that says where the bytes are and the command that puts
// them back, byte for byte, as long as nothing was appended to `path` since.
std::string keptBytesLine(const std::string& path, uint64_t from, const KeptBytes& kept);

}  // namespace tiodump
