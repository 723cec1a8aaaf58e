/*
 * Throws a failure when an output unit is read-only, cannot be positioned, is damaged or is out of
 * step. The unit table decides which unit gets the first two checks. The other two conditions come
 * from findOutOfStep, which two functions here share: one keeps only the damage findings, the
 * other raises whatever comes first.
 */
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
  // Read-only is tested first, so a file that would fail both checks is reported as read-only.
  if (checkedBeforeAppend(controlFile.unit(), CHECK_WRITABLE) && controlFile.readOnly()) {
    raiseFileFailure(controlFile, FAIL_READ_ONLY, controlFile.writeRefusal());
  }
  if (checkedBeforeAppend(controlFile.unit(), CHECK_POSITIONABLE) && !controlFile.canBePositioned()) {
    raiseFileFailure(controlFile, FAIL_REWIND, ESPIPE);
  }
}

void requireSoundLineOutputs(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput) {
  for (const UnitFile* output : units.lineOutputs()) {
    if (checkedBeforeAppend(output->unit(), CHECK_WRITABLE, fullOutput) && output->readOnly()) {
      raiseFileFailure(*output, FAIL_READ_ONLY, output->writeRefusal());
    }
  }
  std::vector<Finding> damage = findOutOfStep(units.compactLines, units.fullLines, control, fullOutput);
  // Other findings are left to requireCountedLineBuffer, which raises any kind. Dropping them here
  // lets damage listed after them come to the front, where raiseFirst looks.
  std::erase_if(damage, [](const Finding& finding) { return finding.number != FAIL_DAMAGED_OUTPUT; });
  raiseFirst(damage, units);
}

void requireCountedLineBuffer(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput) {
  raiseFirst(findOutOfStep(units.compactLines, units.fullLines, control, fullOutput), units);
}

}  // namespace tio
