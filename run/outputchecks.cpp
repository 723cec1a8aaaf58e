#include "run/outputchecks.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "records/compactline.h"
#include "records/failure.h"
#include "records/fullline.h"
#include "records/recordframe.h"
#include "records/unitfile.h"
#include "run/shellquote.h"

namespace tio {

namespace {

// Whole records of a unit whose records all have `dataLength` bytes, when its
// tail has been found whole: the file's length says it, with no walk.
// -1 when the length is not a multiple of the framed record.
int64_t uniformRecordCount(int unit, size_t dataLength) {
  const UnitFileState state = unitFileState(unit);
  const auto framed = static_cast<int64_t>(framedLength(dataLength));
  return state.length % framed == 0 ? state.length / framed : -1;
}

// The command that makes NLINES and unit 12 agree again: cut unit 12 (and
// unit 14 when it holds one full record per compact record) back to the
// records NLINES counts, or, when unit 12 holds fewer records than NLINES
// says, set NLINES to the records it holds.
std::string mendCommand(int32_t nlines, int64_t compactRecords, bool fullLinesAlongside) {
  if (nlines < 0 || nlines > compactRecords) {
    return "tiodump --set-nlines " + std::to_string(compactRecords) + " " +
           shellQuoted(unitFilePath(UNIT_CONTROL));
  }
  const std::string keep = "tiodump --repair --records :" + std::to_string(nlines) + " ";
  std::string command = keep + shellQuoted(unitFilePath(UNIT_COMPACT_LINES));
  if (fullLinesAlongside) command += " && " + keep + shellQuoted(unitFilePath(UNIT_FULL_LINES));
  return command;
}

// Unit 14 holds as many full records as unit 12 holds compact ones.
bool fullLinesAlongside(int64_t compactRecords) {
  if (!unitFileState(UNIT_FULL_LINES).regular) return false;
  return uniformRecordCount(UNIT_FULL_LINES, FULL_LINE_LENGTH) == compactRecords;
}

}  // namespace

void requireCountedLineBuffer(const ControlRecord& control) {
  if (!unitFileState(UNIT_COMPACT_LINES).regular) return;
  const int64_t records = uniformRecordCount(UNIT_COMPACT_LINES, COMPACT_LINE_LENGTH);
  if (records == control.NLINES) return;
  if (records < 0) {
    raiseFailure(FAIL_DAMAGED_OUTPUT, UNIT_COMPACT_LINES, 0,
                 "unit 12 holds records that are not compact line records of 32 bytes");
  }
  raiseFailure(FAIL_UNCOUNTED_LINES, UNIT_COMPACT_LINES, 0,
               "NLINES is " + std::to_string(control.NLINES) + " but unit 12 holds " + std::to_string(records) +
                   (records == 1 ? " record" : " records") + "; mend with: " + mendCommand(control.NLINES, records, fullLinesAlongside(records)));
}

void requireRewritableControl() {
  if (unitIsReadOnly(UNIT_CONTROL)) raiseFailure(FAIL_READ_ONLY, UNIT_CONTROL);
  if (!unitCanBePositioned(UNIT_CONTROL)) raiseFailure(FAIL_REWIND, UNIT_CONTROL, ESPIPE);
}

void requireSoundLineOutputs(const ControlRecord& control) {
  const bool fullLines = control.LINOUT >= 0;
  if (fullLines && unitIsReadOnly(UNIT_FULL_LINES)) raiseFailure(FAIL_READ_ONLY, UNIT_FULL_LINES);
  requireWholeRecordTail(UNIT_COMPACT_LINES);
  if (fullLines) requireWholeRecordTail(UNIT_FULL_LINES);
}

}  // namespace tio
