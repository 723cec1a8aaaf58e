/*
 * Identifies an output file by a hash of its final bytes, taken at its present end or at earlier
 * ends a caller asks about. noteUnit and snapshotOf each read the file's state once and hash
 * through tailPrint; printBefore answers from the stored snapshot without reading the file.
 */
#include "units/journalnotes.h"

#include "records/fullline.h"
#include "records/recordframe.h"

namespace tio {

namespace {

// The bytes before a unit's noted end that identify it: its last record.
constexpr int64_t TAIL_PRINT_BYTES = static_cast<int64_t>(framedLength(FULL_LINE_LENGTH));

}  // namespace

uint64_t tailPrint(const UnitFile& file, int64_t end) {
  // An end shorter than one frame hashes everything from offset 0. `end` must not be negative, or
  // the length below wraps to a huge size.
  const int64_t start = end > TAIL_PRINT_BYTES ? end - TAIL_PRINT_BYTES : 0;
  unsigned char bytes[TAIL_PRINT_BYTES];
  const size_t length = static_cast<size_t>(end - start);
  return fingerprintOf(bytes, file.readBytesAt(start, bytes, length));
}

NotedUnit noteUnit(const UnitFile& file) {
  const UnitFileState state = file.fileState();
  NotedUnit noted;
  noted.unit = file.unit();
  noted.regular = state.regular ? 1 : 0;
  noted.device = state.device;
  noted.inode = state.inode;
  noted.length = state.length;
  // A file that is not regular is never read and keeps tail 0.
  if (state.regular) noted.tail = tailPrint(file, state.length);
  return noted;
}

NotedInput noteInput(int unit, const UnitFileState& state) {
  return {unit, state.device, state.inode, state.length, state.modifiedNs, state.changedNs};
}

std::optional<uint64_t> UnitSnapshot::printBefore(int64_t end) const {
  for (size_t i = 0; i < printCount; ++i) {
    if (prints[i].end == end) return prints[i].print;
  }
  return std::nullopt;
}

UnitSnapshot snapshotOf(const UnitFile& file, std::span<const int64_t> ends) {
  const UnitFileState state = file.fileState();
  UnitSnapshot snapshot;
  snapshot.unit = file.unit();
  snapshot.regular = state.regular;
  snapshot.length = state.regular ? state.length : 0;
  if (!state.regular) return snapshot;
  for (const int64_t end : ends) {
    // With length 800, ends 500, 500, 900 store one print: the repeat and the end past the file
    // take no slot.
    if (end < 0 || end > snapshot.length || snapshot.printBefore(end).has_value()) continue;
    // Further ends are dropped silently; printBefore gives nullopt for them.
    if (snapshot.printCount == UnitSnapshot::MOST_PRINTS) break;
    snapshot.prints[snapshot.printCount++] = {end, tailPrint(file, end)};
  }
  return snapshot;
}

}  // namespace tio
