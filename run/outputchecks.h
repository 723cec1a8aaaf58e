#pragma once
// What the outputs must be before a run appends anything: a control record
// that can be rewritten, units 12 and 14 that can take whole records after
// their last one, and a control record whose NLINES counts the records of
// unit 12. Each check stops the run with nothing changed.

#include "records/controlrecord.h"
#include "run/rununits.h"

namespace tio {

// Unit 93 must be writable (47) and positionable (20): a control record that
// can never be rewritten would leave every appended line uncounted.
void requireRewritableControl(const UnitFile& controlFile);

// Unit 14 writable when LINOUT >= 0 (47); units 12 and 14 (the latter when
// LINOUT >= 0) ending on whole records by their frame rule (71: the detail
// names the damage, where the last whole record ends, and after
// "mend with: " the tiodump command that cuts the file back to it).
void requireSoundLineOutputs(const RunUnits& units, const ControlRecord& control);

// When unit 12 is a regular file, NLINES must be the number of its records
// (72): a run that appended after records the control record does not count
// would leave a count that reads stale lines and misses new ones. The
// diagnostic ends with the one command that mends the pair. A few system
// calls, whatever the file's length.
void requireCountedLineBuffer(const RunUnits& units, const ControlRecord& control);

}  // namespace tio
