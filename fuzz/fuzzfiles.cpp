#include "fuzzfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "records/littleendian.h"

namespace fuzz {

tio::SystemDoor& systemDoor() {
  static tio::SystemDoor door;
  return door;
}

namespace {

// A copy of standard error taken before libFuzzer may discard the real one
// (-close_fd_mask=2, so that the converter's own warnings do not flood the
// log): broken invariants are said there.
int MESSAGE_FD = STDERR_FILENO;

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchDirectory(), ignored);
}

}  // namespace

const std::string& scratchDirectory() {
  static const std::string path = [] {
    // Memory-backed when there is such a place: every input rewrites files,
    // and a disk file system makes that the whole cost of an execution.
    const std::filesystem::path base =
        access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tioconv-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }();
  static const bool cleanupRegistered = (std::atexit(removeScratch), true);
  (void)cleanupRegistered;
  return path;
}

std::string scratchFile(const std::string& name) { return scratchDirectory() + "/" + name; }

void replaceFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) invariantBroken("cannot write a scratch file");
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put <= 0) invariantBroken("cannot write a scratch file");
    done += static_cast<size_t>(put);
  }
  close(fd);
}

Bytes readWholeFile(const std::string& path) {
  Bytes bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) invariantBroken("cannot read a scratch file");
  unsigned char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) invariantBroken("cannot read a scratch file");
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return bytes;
}

Bytes framed(const unsigned char* data, size_t size) {
  Bytes out(size + 8);
  tio::storeI32(out.data(), static_cast<int32_t>(size));
  if (size > 0) std::copy(data, data + size, out.begin() + 4);
  tio::storeI32(out.data() + 4 + size, static_cast<int32_t>(size));
  return out;
}

void invariantBroken(const char* what) {
  const std::string line = std::string("invariant broken: ") + what + "\n";
  const ssize_t ignored = write(MESSAGE_FD, line.data(), line.size());
  (void)ignored;
  std::abort();
}

}  // namespace fuzz

// Runs before libFuzzer reads its flags.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int copy = dup(STDERR_FILENO);
  if (copy >= 0) fuzz::MESSAGE_FD = copy;
  return 0;
}
