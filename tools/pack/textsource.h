#pragma once
// The lines of a text file, plain or bzip2-compressed (by its name's
// ".bz2"), read as a stream in blocks through the door: a file of any size
// holds only the current block in memory. A compressed file may hold
// several streams one after the other (as parallel compressors write them),
// and is decompressed by a thread of its own a few blocks ahead of the
// reader, so that reading the lines costs no more than decompressing them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/systemdoor.h"

namespace tiopack {

// Whether this build reads .bz2 files (libbz2 was found when it was configured).
bool canReadBzip2();
bool isBzip2Name(std::string_view path);
// Why a .bz2 file is refused by a build without libbz2.
std::string noBzip2Text(const std::string& path);

class TextSource {
 public:
  // Opens path; throws std::runtime_error naming it when it cannot be read,
  // and when it is a .bz2 file and this build reads none.
  TextSource(tio::SystemDoor& door, const std::string& path);
  ~TextSource();
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // The next line without its line feed; false at the end. Throws
  // std::runtime_error on a refused read, damaged compressed data or a line
  // longer than a block. The view lasts until the next call.
  bool nextLine(std::string_view* line);
  // Lines returned so far (the number of the last one).
  int64_t lineNumber() const { return lineNumber_; }
  const std::string& path() const { return path_; }

 private:
  size_t fill(char* into, size_t room);  // decoded bytes, 0 at the end
  size_t readRaw(char* into, size_t room);
  size_t decompress(char* into, size_t room);  // on the decompressing thread

  struct Decompressor;
  struct Prefetch;
  tio::SystemDoor& door_;
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> block_;
  size_t start_ = 0;  // the unread part of block_
  size_t end_ = 0;
  bool atEnd_ = false;
  int64_t lineNumber_ = 0;
  std::unique_ptr<Decompressor> bzip2_;
  std::unique_ptr<Prefetch> prefetch_;  // last: stopped before the rest goes
};

// Reads a small text file whole (a .def); throws std::runtime_error naming it.
std::string readWholeText(tio::SystemDoor& door, const std::string& path);

}  // namespace tiopack
