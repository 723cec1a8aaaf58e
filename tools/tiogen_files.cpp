/*
 * Makes a data set's folder, writes its files through bare descriptors, and cuts a finished file
 * short. A writer calls createFile, then writeAll as often as it needs, then closeFile, and owns
 * the descriptor in between. Refused results go through one helper that throws with the operation,
 * the path and the system's error text. Cutting works by path instead, measuring the file anew to
 * find where its final record lies.
 */
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "records/linelist.h"
#include "records/recordframe.h"
#include "tools/tiogen_files.h"
#include "units/framefile.h"
#include "units/unitframes.h"
#include "units/unittable.h"

namespace tiogen {

namespace {

// Does not return, so the code after a check can use the result without another test.
[[noreturn]] void refused(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

int64_t fileSize(const tio::SystemDoor& door, const std::string& path) {
  const tio::FileIdentity identity = door.pathIdentity(path, true);
  if (identity.error != 0) refused("cannot find the size of", path, identity.error);
  return identity.length;
}

// Where the last whole record starts and how many data bytes it holds, by
// the unit's frame rule.
struct LastRecord {
  // Where the leading count starts, not the data after it.
  int64_t offset;
  // The data alone, with the framing counts taken off.
  int64_t dataLength;
};

LastRecord lastRecordOf(tio::SystemDoor& door, int unit, const std::string& path) {
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
  if (opened.refused()) refused("cannot open", path, opened.error);
  const int fd = static_cast<int>(opened.value);
  const tio::FrameWalk walk =
      tio::walkFrames(door, fd, static_cast<uint64_t>(fileSize(door, path)), tio::frameRuleOf(unit));
  // Closed before the walk's result is judged, so that neither throw below leaves the descriptor
  // open.
  door.closeFile(fd);
  if (walk.error != 0) refused("cannot read", path, walk.error);
  if (walk.records == 0) throw std::runtime_error("no record to cut short in " + path);
  return {static_cast<int64_t>(walk.lastStart),
          static_cast<int64_t>(walk.wholeEnd - walk.lastStart - tio::FRAME_OVERHEAD)};
}

}  // namespace

std::string unitFileIn(const std::string& dir, int unit) { return dir + "/" + tio::unitRow(unit).defaultFile; }

void makeDirectories(tio::SystemDoor& door, const std::string& path) {
  // The search starts at 1 so that a leading slash does not yield an empty part: "/a/b" makes
  // "/a", then "/a/b". The last round has no slash left and takes the whole path.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    const tio::SystemResult made = part.empty() ? tio::SystemResult{0, 0} : door.makeFolder(part);
    if (made.refused() && made.error != EEXIST) refused("cannot create directory", part, made.error);
    if (end == std::string::npos) break;
  }
  // EEXIST was let through above, but a plain file of that name gives it too, so the final path
  // must prove to be a folder.
  const tio::FileIdentity identity = door.pathIdentity(path, true);
  if (identity.error != 0) refused("cannot create directory", path, identity.error);
  if (!identity.folder) throw std::runtime_error("cannot create directory " + path + ": a file of that name is in the way");
}

int createFile(tio::SystemDoor& door, const std::string& path) {
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::CreateOrEmpty, tio::CHANNEL_OTHER);
  if (opened.refused()) refused("cannot create", path, opened.error);
  return static_cast<int>(opened.value);
}

void writeAll(tio::SystemDoor& door, int fd, const unsigned char* bytes, size_t length, const std::string& path) {
  const tio::SystemResult written = door.writeWhole(fd, -1, bytes, length);
  if (written.refused()) refused("cannot write", path, written.error);
}

void closeFile(tio::SystemDoor& door, int fd, const std::string& path) {
  const tio::SystemResult closed = door.closeFile(fd);
  if (closed.refused()) refused("cannot close", path, closed.error);
}

// The line list loses the last 6 bytes of its final record; a framed file's
// final record keeps its leading count and half its data, no trailing count.
void cutFinalRecord(tio::SystemDoor& door, int unit, const std::string& path) {
  // Less than one 16-byte record, so the final one stays as a 10-byte stub: a list of 160 bytes is
  // cut to 154, nine whole records and the stub.
  constexpr int64_t LINE_LIST_CUT = 6;
  const int64_t size = fileSize(door, path);
  int64_t keep;
  if (unit == tio::UNIT_LINE_LIST) {
    if (size < static_cast<int64_t>(tio::PACKED_LINE_LENGTH)) throw std::runtime_error("line list too short to cut");
    keep = size - LINE_LIST_CUT;
  } else {
    const LastRecord last = lastRecordOf(door, unit, path);
    // For the control record's 2848 data bytes this keeps the leading count and 1424 bytes after
    // it.
    keep = last.offset + static_cast<int64_t>(tio::FRAME_COUNT_LENGTH) + last.dataLength / 2;
  }
  const tio::SystemResult cut = door.cutFileAt(path, keep);
  if (cut.refused()) refused("cannot cut", path, cut.error);
}

}  // namespace tiogen
