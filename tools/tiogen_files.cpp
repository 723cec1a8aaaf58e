#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/linelist.h"
#include "records/recordframe.h"
#include "tools/tiogen_parts.h"
#include "units/framefile.h"
#include "units/unitframes.h"
#include "units/unittable.h"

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

// Where the last whole record starts and how many data bytes it holds, by
// the unit's frame rule.
struct LastRecord {
  off_t offset;
  off_t dataLength;
};

LastRecord lastRecordOf(int unit, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refused("cannot open", path);
  const tio::FrameWalk walk = tio::walkFrames(fd, static_cast<uint64_t>(fileSize(path)), tio::frameRuleOf(unit));
  close(fd);
  if (walk.error != 0) {
    errno = walk.error;
    refused("cannot read", path);
  }
  if (walk.records == 0) throw std::runtime_error("no record to cut short in " + path);
  return {static_cast<off_t>(walk.lastStart),
          static_cast<off_t>(walk.wholeEnd - walk.lastStart - tio::FRAME_OVERHEAD)};
}

}  // namespace

void makeDirectories(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      refused("cannot create directory", part);
    }
    if (end == std::string::npos) break;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) refused("cannot create directory", path);
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error("cannot create directory " + path + ": a file of that name is in the way");
}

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
    const LastRecord last = lastRecordOf(unit, path);
    keep = last.offset + static_cast<off_t>(tio::FRAME_COUNT_LENGTH) + last.dataLength / 2;
  }
  if (truncate(path.c_str(), keep) != 0) refused("cannot cut", path);
}

}  // namespace tiogen
