#include "run/outputchecks.h"

#include <cerrno>

#include "recovery/outofstep.h"
#include "units/failure.h"
#include "units/unittable.h"

namespace tio {

namespace {

// The first finding as the failure of its unit's file among the run's.
void raiseFirst(const std::vector<Finding>& findings, const RunUnits& units) {
  if (findings.empty()) return;
  throw withFilePath({findings[0].number, findings[0].unit, 0, findings[0].detail, {}}, units.held());
}

}  // namespace

void requireRewritableControl(const UnitFile& controlFile) {
  if (checkedBeforeAppend(UNIT_CONTROL, CHECK_WRITABLE) && controlFile.readOnly()) {
    raiseFileFailure(controlFile, FAIL_READ_ONLY, controlFile.writeRefusal());
  }
  if (checkedBeforeAppend(UNIT_CONTROL, CHECK_POSITIONABLE) && !controlFile.canBePositioned()) {
    raiseFileFailure(controlFile, FAIL_REWIND, ESPIPE);
  }
}

void requireSoundLineOutputs(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput) {
  if (checkedBeforeAppend(UNIT_FULL_LINES, CHECK_WRITABLE) && fullOutput == FullOutput::On &&
      units.fullLines.readOnly()) {
    raiseFileFailure(units.fullLines, FAIL_READ_ONLY, units.fullLines.writeRefusal());
  }
  std::vector<Finding> damage = findOutOfStep(units.compactLines, units.fullLines, control, fullOutput);
  std::erase_if(damage, [](const Finding& finding) { return finding.number != FAIL_DAMAGED_OUTPUT; });
  raiseFirst(damage, units);
}

void requireCountedLineBuffer(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput) {
  raiseFirst(findOutOfStep(units.compactLines, units.fullLines, control, fullOutput), units);
}

}  // namespace tio
