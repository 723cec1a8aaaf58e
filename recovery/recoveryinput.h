#pragma once
// What the recovery verdict (recovery/recoveryverdict.h) is given, read from
// the files: the journal and the note as found, and units 12 and 14 as
// snapshots with the fingerprints the journal asks to compare. A run reads
// it before it converts, tiodump --check and the mends before they print or
// change anything, so that all three judge the same input.

#include "os/systemdoor.h"
#include "records/controlrecord.h"
#include "recovery/recoveryverdict.h"
#include "units/journalfile.h"
#include "units/unitfile.h"

namespace tio {

// What the recovery verdict is given: the journal and note at `paths` as
// read, units 12 and 14 with the fingerprints it compares, and `control`.
RecoveryInput readRecoveryInput(SystemDoor& door, const JournalPaths& paths, const UnitFile& compactLines,
                                const UnitFile& fullLines, const ControlRecord& control);

}  // namespace tio
