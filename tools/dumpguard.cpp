#include "tools/dumpguard.h"

#include <cstdio>
#include <stdexcept>

#include "run/runjournal.h"
#include "units/unitopen.h"
#include "units/unittable.h"

namespace tiodump {

namespace {

// Whether anything at all is at `path`: a journal that is a link, a FIFO or
// not tioconv's is still for the run to judge, never for a mend to pass by.
bool somethingAt(const tio::SystemDoor& door, const std::string& path) {
  return door.pathIdentity(path, false).error == 0;
}

}  // namespace

std::string journalFor(const tio::SystemDoor& door, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string besideControl = folder + tio::unitRow(tio::UNIT_CONTROL).defaultFile + "-journal";
  for (const std::string& journal : {tio::journalPath(door), besideControl}) {
    if (somethingAt(door, journal)) return journal;
  }
  return {};
}

tio::UnitFile openForMending(tio::SystemDoor& door, int unit, const std::string& path) {
  tio::UnitFile file = tio::openUnitAt(door, unit, path, {});
  // Judged under the lock: a run that holds the files was refused above,
  // with the lock's own words, so a journal found here belongs to a run
  // that stopped.
  if (const std::string journal = journalFor(door, path); !journal.empty()) {
    throw std::runtime_error("rerun journal " + journal +
                             " exists: a run on these files stopped before it ended; rerun tioconv, which undoes "
                             "the stopped run first");
  }
  return file;
}

void printFailure(const tio::UnitFailure& failure) {
  for (const std::string& line : tio::failureLines(failure)) std::fprintf(stderr, "tiodump: %s\n", line.c_str());
}

}  // namespace tiodump
