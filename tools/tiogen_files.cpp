#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/linelist.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/unitfile.h"
#include "tools/tiogen_parts.h"

namespace tiogen {

namespace {

[[noreturn]] void refused(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

off_t fileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) refused("cannot find the size of", path);
  return info.st_size;
}

// Offset of the last framed record, found by walking the counts.
off_t lastRecordOffset(int fd, off_t size, const std::string& path) {
  off_t at = 0;
  off_t last = -1;
  while (at + static_cast<off_t>(tio::FRAME_COUNT_LENGTH) <= size) {
    unsigned char count[tio::FRAME_COUNT_LENGTH];
    if (pread(fd, count, sizeof count, at) != static_cast<ssize_t>(sizeof count)) refused("cannot read", path);
    last = at;
    at += static_cast<off_t>(tio::framedLength(static_cast<size_t>(tio::loadI32(count))));
  }
  if (last < 0) throw std::runtime_error("no record to cut short in " + path);
  return last;
}

}  // namespace

int createFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) refused("cannot create", path);
  return fd;
}

void writeAll(int fd, const unsigned char* bytes, size_t length, const std::string& path) {
  while (length > 0) {
    const ssize_t put = write(fd, bytes, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      refused("cannot write", path);
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

void closeFile(int fd, const std::string& path) {
  if (close(fd) != 0) refused("cannot close", path);
}

// The line list loses the last 6 bytes of its final record; a framed file's
// final record keeps its leading count and half its data, no trailing count.
void cutFinalRecord(int unit, const std::string& path) {
  constexpr off_t LINE_LIST_CUT = 6;
  const off_t size = fileSize(path);
  off_t keep;
  if (unit == tio::UNIT_LINE_LIST) {
    if (size < static_cast<off_t>(tio::PACKED_LINE_LENGTH)) throw std::runtime_error("line list too short to cut");
    keep = size - LINE_LIST_CUT;
  } else {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) refused("cannot open", path);
    const off_t last = lastRecordOffset(fd, size, path);
    unsigned char count[tio::FRAME_COUNT_LENGTH];
    const bool ok = pread(fd, count, sizeof count, last) == static_cast<ssize_t>(sizeof count);
    close(fd);
    if (!ok) refused("cannot read", path);
    keep = last + static_cast<off_t>(tio::FRAME_COUNT_LENGTH) + tio::loadI32(count) / 2;
  }
  if (truncate(path.c_str(), keep) != 0) refused("cannot cut", path);
}

}  // namespace tiogen
