#pragma once
// What the outputs must be before a run appends anything: a control record
// that can be rewritten, units 12 and 14 that can take whole records after
// their last one, a control record whose NLINES counts the records of unit
// 12, and a unit 14 that is not ahead of unit 12. Each check stops the run
// with nothing changed; which unit is checked for what is said by the unit
// table (units/unittable.h, AppendCheck).
//
// Whether units 12, 14 and 93 are in step is decided in one place,
// findOutOfStep, from the files alone: the run raises its first finding,
// tiodump --check prints them all. Every finding names the same mend: the
// one command line that, run as printed, leaves all three in step; where
// unit 12 holds records that NLINES does not count, the files cannot tell
// whether those records go or NLINES is what is stale, and the mend is two
// lines, one command line for each reading.

#include <string>
#include <vector>

#include "records/controlrecord.h"
#include "run/rununits.h"
#include "units/unitfile.h"

namespace tio {

// One way the files are out of step: the failure a run stops with, the unit
// it is about, and the line of detail before the failure's fixed line,
// ending with "; mend with: " and the command that mends every finding (two
// lines, split by a line feed, where two readings are open).
struct Finding {
  int number;
  int unit;
  std::string detail;
};

// The findings, in the order a run meets them: 71 for unit 12, 71 for unit
// 14 (full records), 72, 76 (full records). Empty when the files are in step.
// Units that are not regular files are not judged. The files' paths in the
// mend are those of unitFilePath. Costs a few system calls per unit, the
// files sound: their length and one read of each last record.
std::vector<Finding> findOutOfStep(const UnitFile& compactLines, const UnitFile& fullLines,
                                   const ControlRecord& control, FullOutput fullOutput);

// Unit 93 must be writable (47) and positionable (20): a control record that
// can never be rewritten would leave every appended line uncounted.
void requireRewritableControl(const UnitFile& controlFile);

// Unit 14 writable with full records (47); units 12 and 14 (the latter with
// full records) ending on whole records by their frame rule (71: the detail
// names the damage, where the last whole record ends, and the mend).
void requireSoundLineOutputs(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput);

// When unit 12 is a regular file, NLINES must be the number of its records
// (72): a run that appended after records the control record does not count
// would leave a count that reads stale lines and misses new ones. With full
// records, unit 14 must hold no more full records than unit 12 compact
// ones (76): the synthesis pairs them in order. A few system calls,
// whatever the files' lengths.
void requireCountedLineBuffer(const RunUnits& units, const ControlRecord& control, FullOutput fullOutput);

}  // namespace tio
