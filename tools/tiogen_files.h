#pragma once
// A data set's files: where each unit's file is in its folder, the folder
// made, and the raw writes through the door that tiogen's pieces share. A
// refusal throws std::runtime_error naming the path.

#include <cstddef>
#include <string>

#include "os/systemdoor.h"

namespace tiogen {

// The file of a unit in a data set's directory: DIR/ and its default file
// by the unit table (fort.n).
std::string unitFileIn(const std::string& dir, int unit);

// Makes a directory and every missing parent (mkdir -p); throws
// std::runtime_error naming the one that cannot be made.
void makeDirectories(tio::SystemDoor& door, const std::string& path);

// Cuts the final record of a unit's file short.
void cutFinalRecord(tio::SystemDoor& door, int unit, const std::string& path);

int createFile(tio::SystemDoor& door, const std::string& path);
void writeAll(tio::SystemDoor& door, int fd, const unsigned char* bytes, size_t length, const std::string& path);
void closeFile(tio::SystemDoor& door, int fd, const std::string& path);

}  // namespace tiogen
