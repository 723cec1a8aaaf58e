#pragma once
// Scratch files for the fuzz targets. The converter reads and writes real
// unit files, so each target points the units it drives at files in one
// scratch directory made per process (and removed at its exit).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace fuzz {

using Bytes = std::vector<unsigned char>;

// The scratch directory, made on first use.
const std::string& scratchDirectory();
// A path inside the scratch directory.
std::string scratchFile(const std::string& name);

// Makes the file at `path` hold exactly `size` bytes from `data`.
void replaceFile(const std::string& path, const void* data, size_t size);
Bytes readWholeFile(const std::string& path);

// count, data, count, little-endian.
Bytes framed(const unsigned char* data, size_t size);

// The door the targets drive the converter through, as a main makes one.
tio::SystemDoor& systemDoor();

// Stops the fuzzer with a message: an invariant of the converter was broken.
[[noreturn]] void invariantBroken(const char* what);

}  // namespace fuzz
