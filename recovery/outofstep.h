#pragma once
// Whether units 12, 14 and 93 are in step, decided in one place from the
// files alone: a run raises the first finding before it appends
// (run/outputchecks.h), tiodump --check prints them all. Every finding
// names the same mend: the one command line that, run as printed, leaves
// all three in step; where unit 12 holds records that NLINES does not
// count, the files cannot tell whether those records go or NLINES is what
// is stale, and the mend is two lines, one command line for each reading.

#include <string>
#include <vector>

#include "records/controlrecord.h"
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

}  // namespace tio
