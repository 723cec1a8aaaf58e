#pragma once
// Unit 93 as a file: its one record read and checked at the start, and
// rewritten at the commit with NLINES raised (records/controlrecord.h holds the layout).

#include <cstdint>

#include "records/controlrecord.h"
#include "units/unitfile.h"

namespace tio {

// Reads the first record of unit 93.
ControlRecord readControlRecord(UnitFile& controlFile);

// Stops with 65 when the window or grid step cannot be computed with:
// WLBEG, WLEND, RATIOLG not finite and > 0, or a grid index of either window
// end (plus one) outside int32.
void checkControlRecord(const ControlRecord& control);

// Rewinds unit 93 and writes the record's bytes, its count as withNlines
// set it; the file then holds exactly that record.
void rewriteControlRecord(UnitFile& controlFile, const ControlRecord& control);

}  // namespace tio
