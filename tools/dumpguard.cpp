#include "tools/dumpguard.h"

#include <cstdio>
#include <stdexcept>

#include "recovery/recoveryinput.h"
#include "recovery/recoveryverdict.h"
#include "units/controlfile.h"
#include "units/journalfile.h"
#include "units/unitopen.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

// The verdict on the journal and note beside the control record at
// `controlPath`, with units 12 and 14 at the paths given.
RerunPrediction predictFor(tio::SystemDoor& door, const std::string& controlPath, const std::string& compactPath,
                           const std::string& fullPath) {
  const tio::JournalPaths paths = tio::journalPathsAt(door, controlPath);
  // Nothing beside the control record: nothing for a run to settle first.
  if (door.pathIdentity(paths.journal, false).error != 0 && door.pathIdentity(paths.finishedRun, false).error != 0) {
    return {};
  }
  const tio::UnitFile compactLines = tio::inspectUnitAt(door, tio::UNIT_COMPACT_LINES, compactPath);
  const tio::UnitFile fullLines = tio::inspectUnitAt(door, tio::UNIT_FULL_LINES, fullPath);
  tio::UnitFile control = tio::inspectUnitAt(door, tio::UNIT_CONTROL, controlPath);
  const tio::ControlRecord record = tio::readControlRecord(control);
  const tio::RecoveryPlan plan =
      tio::judgeRecovery(tio::readRecoveryInput(door, paths, compactLines, fullLines, record));
  if (plan.action == tio::RecoveryAction::Nothing) return {};
  return {plan.subject, plan.prediction};
}

// The same for a mend, which is never made while a journal is there: when
// the files beside it cannot be read, the journal alone refuses the mend.
RerunPrediction predictForMending(tio::SystemDoor& door, const std::string& controlPath, const std::string& compactPath,
                                  const std::string& fullPath) {
  try {
    return predictFor(door, controlPath, compactPath, fullPath);
  } catch (const tio::UnitFailure& failure) {
    if (failure.number == tio::FAIL_LOCKED) throw;
    const std::string journal = tio::journalPathsAt(door, controlPath).journal;
    if (door.pathIdentity(journal, false).error != 0) return {};
    if (const auto alone = tio::judgeJournalAlone(journal, tio::readOwnJournal(door, journal))) {
      return {alone->subject, alone->prediction};
    }
    return {"rerun journal " + journal, ": a run on these files stopped before it ended; rerun tioconv first"};
  }
}

// The folder part of `path`, with its slash; empty for a bare name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

RerunPrediction predictRerun(tio::SystemDoor& door) {
  return predictFor(door, tio::unitFilePath(door, tio::UNIT_CONTROL), tio::unitFilePath(door, tio::UNIT_COMPACT_LINES),
                    tio::unitFilePath(door, tio::UNIT_FULL_LINES));
}

tio::UnitFile openForMending(tio::SystemDoor& door, int unit, const std::string& path) {
  // Judged before the lock is taken (looking takes none, and a run that
  // holds the files is refused there with the lock's own words); the lock
  // below then keeps any run out while the mend changes the file.
  RerunPrediction prediction =
      predictForMending(door, tio::unitFilePath(door, tio::UNIT_CONTROL), tio::unitFilePath(door, tio::UNIT_COMPACT_LINES),
                        tio::unitFilePath(door, tio::UNIT_FULL_LINES));
  if (prediction.subject.empty()) {
    const std::string folder = folderOf(path);
    const auto beside = [&](int number) { return folder + tio::unitRow(number).defaultFile; };
    prediction = predictForMending(door, beside(tio::UNIT_CONTROL), beside(tio::UNIT_COMPACT_LINES),
                                   beside(tio::UNIT_FULL_LINES));
  }
  if (!prediction.subject.empty()) throw std::runtime_error(prediction.subject + prediction.advice);
  return tio::openUnitAt(door, unit, path, {});
}

void printFailure(const tio::UnitFailure& failure) {
  for (const std::string& line : tio::failureLines(failure)) std::fprintf(stderr, "tiodump: %s\n", line.c_str());
}

}  // namespace tiodump
