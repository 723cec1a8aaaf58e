/*
 * Stops the run when the control record's path leads to nothing, with advice that depends on
 * whether the unit's environment variable is set.
 */
#include "units/runfolder.h"

#include <cerrno>
#include <string>

#include "units/failure.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tio {

namespace {

// Works on the text alone: "fort.93" gives ".", "/fort.93" gives "/", "/a/fort.93" gives "/a".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void refuseOutsideRunFolder(const SystemDoor& door) {
  const UnitRow& row = unitRow(UNIT_CONTROL);
  const std::string path = unitFilePath(door, UNIT_CONTROL);
  // Only ENOENT counts as missing; any other error, such as EACCES, returns just as success does.
  if (door.pathIdentity(path, true).error != ENOENT) return;
  const std::string variable = row.variable;
  const std::string file = row.defaultFile;
  if (door.environmentValue(row.variable) != nullptr) {
    raiseFailureOn(path, FAIL_FILE_NOT_FOUND, UNIT_CONTROL, 0,
                   variable + " names no existing file: set it to the path of a run's " + file + " (" + row.contents +
                       ") before any other file is made");
  }
  // With the variable unset the folder itself is named, "." for a bare file name.
  raiseFailureOn(path, FAIL_FILE_NOT_FOUND, UNIT_CONTROL, 0,
                 folderOf(path) + " is not a run's folder: a run's folder holds " + file + " (" + row.contents +
                     "), and this one has none; run in the folder that holds " + file + ", or set " + variable +
                     " to its path");
}

}  // namespace tio
