/*
 * Gathers the verdict's input in two stages: the two journal texts are read first, because the
 * lengths they note decide which prefixes of the line outputs get fingerprinted.
 */
#include "recovery/recoveryinput.h"

#include <array>
#include <cstdint>
#include <vector>

#include "units/journalnotes.h"

namespace tio {

namespace {

// Units 12 and 14 as the verdict sees them, with the fingerprints it asks for.
std::array<UnitSnapshot, LINE_OUTPUT_COUNT> snapshotsFor(const FoundJournal& journal, const FoundJournal& finishedRun,
                                                         const UnitFile& compactLines, const UnitFile& fullLines) {
  // Index 0 is unit 12 and 1 is unit 14, as in a note's units; a journal that is absent,
  // distrusted or not whole adds no lengths.
  const std::vector<int64_t> compactEnds = endsToPrint(journal, finishedRun, 0);
  const std::vector<int64_t> fullEnds = endsToPrint(journal, finishedRun, 1);
  return {snapshotOf(compactLines, compactEnds), snapshotOf(fullLines, fullEnds)};
}

}  // namespace

RecoveryInput readRecoveryInput(SystemDoor& door, const JournalPaths& paths, const UnitFile& compactLines,
                                const UnitFile& fullLines, const ControlRecord& control) {
  RecoveryInput input;
  input.journalPath = paths.journal;
  input.finishedRunPath = paths.finishedRun;
  input.journal = readOwnJournal(door, paths.journal);
  input.finishedRun = readOwnJournal(door, paths.finishedRun);
  // Must follow both reads above: with the journals still unread, no noted length would be asked
  // for.
  input.units = snapshotsFor(input.journal, input.finishedRun, compactLines, fullLines);
  input.control = control;
  return input;
}

}  // namespace tio
