#pragma once
// A unit's file as the rerun journal notes it (units/journalformat.h holds
// the text): which file it is, how long, and the fingerprint of its last
// record, read from the file itself. The journal's undo, its commit line and
// the refusal of a finished run's repeat all compare files by these notes.

#include <cstdint>

#include "units/journalformat.h"
#include "units/unitfile.h"

namespace tio {

// The fingerprint of the bytes of `file` before `end`, up to one full
// record's frame of them: enough to tell its file from another.
uint64_t tailPrint(const UnitFile& file, int64_t end);

// Unit 12 or 14 as it stands, as the journal's begin block notes it.
NotedUnit noteUnit(const UnitFile& file);

// An input file (unit 11 or 48) as the commit notes it, from its state.
NotedInput noteInput(int unit, const UnitFileState& state);

}  // namespace tio
