#include "tools/dumpcheck.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "recovery/outofstep.h"
#include "tools/dumpguard.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/unitopen.h"
#include "units/unitpath.h"

namespace tiodump {

namespace {

constexpr int EXIT_CONSISTENT = 0;
constexpr int EXIT_OUT_OF_STEP = 1;
constexpr int EXIT_UNREADABLE = 2;

// What the files say, read with the units connected and locked as a run
// connects them, and released before anything is printed.
struct Reading {
  RerunPrediction rerun;  // what the next run settles first, if anything
  std::vector<tio::UnitFailure> findings;  // each with its unit's path
  std::string compactPath;  // unit 12's file
  std::string fullPath;     // unit 14's file
  int32_t nlines = 0;
  tio::FullOutput fullOutput = tio::FullOutput::On;
};

Reading readFiles(tio::SystemDoor& door) {
  const tio::UnitFile compactLines =
      tio::inspectUnitAt(door, tio::UNIT_COMPACT_LINES, tio::unitFilePath(door, tio::UNIT_COMPACT_LINES));
  const tio::UnitFile fullLines =
      tio::inspectUnitAt(door, tio::UNIT_FULL_LINES, tio::unitFilePath(door, tio::UNIT_FULL_LINES));
  tio::UnitFile controlFile = tio::inspectUnitAt(door, tio::UNIT_CONTROL, tio::unitFilePath(door, tio::UNIT_CONTROL));
  const std::array<const tio::UnitFile*, 3> held{&compactLines, &fullLines, &controlFile};
  Reading reading;
  reading.compactPath = compactLines.path();
  reading.fullPath = fullLines.path();
  // While the next run has something to undo or refuses, what units 12 and
  // 14 hold is for it to settle, not for a mend.
  reading.rerun = predictRerun(door);
  if (!reading.rerun.subject.empty()) return reading;
  const tio::ControlRecord control = tio::readControlRecord(controlFile);
  reading.nlines = control.NLINES;
  reading.fullOutput = tio::fullOutputOf(control);
  for (const tio::Finding& finding :
       tio::findOutOfStep(compactLines, fullLines, control, reading.fullOutput)) {
    reading.findings.push_back(
        tio::withFilePath({finding.number, finding.unit, 0, finding.detail, {}}, held));
  }
  return reading;
}

}  // namespace

int checkPipeline(tio::SystemDoor& door, const std::string& directory) {
  const tio::SystemResult moved = directory.empty() ? tio::SystemResult{0, 0} : door.changeFolder(directory);
  if (moved.refused()) {
    throw std::runtime_error("cannot check in " + directory + ": " + std::strerror(moved.error));
  }
  std::optional<Reading> reading;
  try {
    reading = readFiles(door);
  } catch (const tio::UnitFailure& failure) {
    printFailure(failure);
    return EXIT_UNREADABLE;
  }
  if (!reading->rerun.subject.empty()) {
    std::printf("%s%s\n", reading->rerun.subject.c_str(), reading->rerun.advice.c_str());
    return EXIT_OUT_OF_STEP;
  }
  if (reading->findings.empty()) {
    // With LINOUT -1 a run neither writes nor judges unit 14.
    std::printf("consistent: NLINES %d counts unit 12 (%s); unit 14 (%s) %s\n", reading->nlines,
                reading->compactPath.c_str(), reading->fullPath.c_str(),
                reading->fullOutput == tio::FullOutput::On ? "ends on whole records, none ahead of unit 12"
                                                           : "not judged, LINOUT is -1");
    return EXIT_CONSISTENT;
  }
  for (const tio::UnitFailure& finding : reading->findings) {
    const std::string severe = tio::failureLines(finding).back();
    std::printf("%s: %s\n", severe.c_str(), finding.detail.c_str());
  }
  return EXIT_OUT_OF_STEP;
}

}  // namespace tiodump
