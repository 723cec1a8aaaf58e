#include "tools/dumpkeep.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "run/shellquote.h"
#include "tools/dumpfile.h"

namespace tiodump {

namespace {

// Names tried before giving up: more kept files than this of one cut
// offset are not an accident.
constexpr int MAX_NAME_TRIES = 100;

[[noreturn]] void cannotKeep(const std::string& path, const std::string& why, int error) {
  throw std::runtime_error("cannot keep the bytes to be cut in " + path + ": " + why + ": " + std::strerror(error) +
                           "; nothing was cut");
}

// A new file beside `path` for the bytes from `from` on; its descriptor.
int createKeptFile(tio::SystemDoor& door, const std::string& path, uint64_t from, std::string* keptPath) {
  const std::string base = path + ".cut-" + std::to_string(from);
  for (int attempt = 1; attempt <= MAX_NAME_TRIES; ++attempt) {
    *keptPath = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const tio::SystemResult made = door.openFile(*keptPath, tio::OpenMode::CreateOwn, tio::CHANNEL_OTHER);
    if (!made.refused()) return static_cast<int>(made.value);
    if (made.error != EEXIST) cannotKeep(*keptPath, "cannot create it", made.error);
  }
  cannotKeep(base, "every name up to -" + std::to_string(MAX_NAME_TRIES) + " is taken", EEXIST);
}

}  // namespace

KeptBytes keepBytesFrom(tio::SystemDoor& door, const std::string& path, uint64_t from) {
  const MappedFile file(door, path);
  const uint64_t length = file.size() - from;
  KeptBytes kept{{}, length};
  const int fd = createKeptFile(door, path, from, &kept.path);
  tio::SystemResult step = door.writeWhole(fd, 0, file.data() + from, length);
  const char* what = "cannot write it";
  if (!step.refused()) {
    step = door.syncData(fd);
    what = "cannot force it to the disk";
  }
  const tio::SystemResult closed = door.closeFile(fd);
  if (!step.refused() && closed.refused()) {
    step = closed;
    what = "cannot close it";
  }
  if (!step.refused()) {
    step = door.syncFolderOf(kept.path, tio::CHANNEL_OTHER);
    what = "cannot force its name to the disk";
  }
  if (step.refused()) {
    door.removeFile(kept.path, tio::CHANNEL_OTHER);
    cannotKeep(kept.path, what, step.error);
  }
  return kept;
}

void dropKeptBytes(tio::SystemDoor& door, const KeptBytes& kept) {
  door.removeFile(kept.path, tio::CHANNEL_OTHER);
  door.syncFolderOf(kept.path, tio::CHANNEL_OTHER);
}

std::string keptBytesLine(const std::string& path, uint64_t from, const KeptBytes& kept) {
  return path + ": the " + std::to_string(kept.length) + " bytes from offset " + std::to_string(from) +
         " on are kept in " + kept.path + "; to put them back: cat " + tio::shellQuoted(kept.path) + " >> " +
         tio::shellQuoted(path) + "\n";
}

}  // namespace tiodump
