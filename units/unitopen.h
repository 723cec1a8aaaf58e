#pragma once
// Opening a unit: its existing file connected with the access, placement
// and lock of the unit table (units/unittable.h). Files are never created.

#include <span>
#include <string>

#include "units/unitfile.h"

namespace tio {

// Opens the unit's file through `door`, which the file keeps. `alreadyOpen` are the units the run holds: a file
// that one of them, standard output or standard error already uses is
// refused (30), as two units on one file would destroy records. Every
// refusal stops the run by throwing UnitFailure, nothing left open.
UnitFile openUnit(SystemDoor& door, int unit, std::span<const UnitFile* const> alreadyOpen);
// The same for the file at `path`, whatever $FORTn says (tools and tests
// that name their files).
UnitFile openUnitAt(SystemDoor& door, int unit, const std::string& path, std::span<const UnitFile* const> alreadyOpen);

// The unit's file at `path` for looking at only: opened for reading, placed
// at its start, and never locked, so that no run starting beside it is
// refused because of it. A run that holds it now is named as a run's
// opening would name it (269): what it holds is changing.
UnitFile inspectUnitAt(SystemDoor& door, int unit, const std::string& path);

}  // namespace tio
