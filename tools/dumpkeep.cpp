#include "tools/dumpkeep.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/dumpfile.h"
#include "units/shellquote.h"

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

// The data of [from, end) of the file `source` (mapped as `file`) into
// `kept` at the same offsets less `from`, its holes left holes: a sparse
// tail of gigabytes costs the kept file only the blocks that hold data.
// The kept file is given its whole length at the end. The first refusal.
tio::SystemResult copyData(tio::SystemDoor& door, const MappedFile& file, int source, int kept, uint64_t from,
                           const char** what) {
  const auto end = static_cast<int64_t>(file.size());
  for (int64_t at = static_cast<int64_t>(from); at < end;) {
    tio::SystemResult data = door.nextDataAt(source, at);
    if (data.refused() && data.error == ENXIO) break;  // only holes are left
    if (data.refused()) data = {at, 0};                // a file system that cannot say: all of it is data
    const tio::SystemResult hole = door.nextHoleAt(source, data.value);
    const int64_t stop = hole.refused() || hole.value > end ? end : hole.value;
    const int64_t start = data.value - static_cast<int64_t>(from);
    *what = "cannot write it";
    tio::SystemResult step = door.positionAt(kept, start);
    if (!step.refused()) {
      step = door.writeWhole(kept, start, file.data() + data.value, static_cast<size_t>(stop - data.value));
    }
    if (step.refused()) return step;
    at = stop;
  }
  *what = "cannot write it";
  return door.cutBack(kept, end - static_cast<int64_t>(from));
}

}  // namespace

KeptBytes keepBytesFrom(tio::SystemDoor& door, const std::string& path, uint64_t from) {
  const MappedFile file(door, path);
  const tio::SystemResult source = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
  if (source.refused()) cannotKeep(path, "cannot read it", source.error);
  KeptBytes kept{{}, file.size() - from};
  const int fd = createKeptFile(door, path, from, &kept.path);
  const char* what = "cannot write it";
  tio::SystemResult step = copyData(door, file, static_cast<int>(source.value), fd, from, &what);
  door.closeFile(static_cast<int>(source.value));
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
