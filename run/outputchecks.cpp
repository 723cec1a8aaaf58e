#include "run/outputchecks.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "records/failure.h"
#include "records/recordframe.h"
#include "records/unitpath.h"
#include "run/shellquote.h"

namespace tio {

namespace {

// tiodump --repair on the file of unit 12 or 14, runnable as printed: back
// to the end of its last whole record, or with `keep` >= 0 after record
// `keep` at most. tiodump takes the unit, and so the record length it
// judges by, from a name "fort.NN"; a file of any other name, or one named
// for another unit, is named by --kind.
std::string repairCommand(int unit, int64_t keep = -1) {
  const std::string path = unitFilePath(unit);
  const std::string ownName = "fort." + std::to_string(unit);
  const size_t slash = path.find_last_of('/');
  const bool named = path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, ownName) == 0;
  std::string command = "tiodump --repair ";
  if (keep >= 0) command += "--records :" + std::to_string(keep) + " ";
  if (!named) command += unit == UNIT_COMPACT_LINES ? "--kind compact " : "--kind full ";
  return command + shellQuoted(path);
}

// Stops with 71 when the file of unit 12 or 14 does not end on whole records,
// naming what is wrong where, where the last whole record ends, and the
// command that cuts the file back to it: records appended after a damaged
// one could never be read. The number of whole records; -1 for a file that
// is not regular.
int64_t requireWholeRecords(const UnitFile& file) {
  const int unit = file.unit();
  const std::optional<FrameTail> tail = file.frameTail();
  if (!tail.has_value()) return -1;
  if (!tail->whole) {
    const std::string end = std::to_string(tail->wholeEnd);
    raiseFailure(FAIL_DAMAGED_OUTPUT, unit, 0,
                 "unit " + std::to_string(unit) + " damaged at offset " + end + " (" +
                     frameDamageText(tail->damage, tail->wholeEnd, frameRuleOf(unit)) +
                     "); the last whole record ends at offset " + end + " of " +
                     std::to_string(file.fileState().length) + " bytes; mend with: " + repairCommand(unit));
  }
  return tail->records;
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
  std::string command = repairCommand(UNIT_COMPACT_LINES, nlines);
  if (fullLinesAlongside) command += " && " + repairCommand(UNIT_FULL_LINES, nlines);
  return command;
}

// Unit 14 holds as many full records as unit 12 holds compact ones, and
// nothing after them.
bool fullLinesAlongside(const UnitFile& fullLines, int64_t compactRecords) {
  const std::optional<FrameTail> tail = fullLines.frameTail();
  return tail.has_value() && tail->whole && tail->records == compactRecords;
}

}  // namespace

void requireCountedLineBuffer(const RunUnits& units, const ControlRecord& control) {
  // Unit 12's tail was found whole before: this is its one read again.
  const int64_t records = requireWholeRecords(units.compactLines);
  if (records < 0 || records == control.NLINES) return;
  const std::string held = std::to_string(records) + (records == 1 ? " record" : " records");
  raiseFailure(FAIL_UNCOUNTED_LINES, UNIT_COMPACT_LINES, 0,
               "NLINES is " + std::to_string(control.NLINES) + " but unit 12 holds " + held +
                   "; mend with: " + mendCommand(control.NLINES, records, fullLinesAlongside(units.fullLines, records)));
}

void requireRewritableControl(const UnitFile& controlFile) {
  if (controlFile.readOnly()) raiseFailure(FAIL_READ_ONLY, UNIT_CONTROL, controlFile.writeRefusal());
  if (!controlFile.canBePositioned()) raiseFailure(FAIL_REWIND, UNIT_CONTROL, ESPIPE);
}

void requireSoundLineOutputs(const RunUnits& units, const ControlRecord& control) {
  const bool fullLines = control.LINOUT >= 0;
  if (fullLines && units.fullLines.readOnly()) raiseFailure(FAIL_READ_ONLY, UNIT_FULL_LINES, units.fullLines.writeRefusal());
  requireWholeRecords(units.compactLines);
  if (fullLines) requireWholeRecords(units.fullLines);
}

}  // namespace tio
