#pragma once
// What the outputs must be before a run appends anything: a control record
// that can be rewritten, units 12 and 14 that can take whole records after
// their last one, a control record whose NLINES counts the records of unit
// 12, and a unit 14 that is not ahead of unit 12. Each check stops the run
// with nothing changed; which unit is checked for what is said by the unit
// table (units/unittable.h, AppendCheck).
//
// Whether units 12, 14 and 93 are in step is judged by findOutOfStep
// (recovery/outofstep.h), which tiodump --check shares.

#include "records/controlrecord.h"
#include "recovery/outofstep.h"
#include "run/rununits.h"
#include "units/unitfile.h"

namespace tio {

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
