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

// What the next run does with the journal at `path`, judged as the run
// judges it, and so what the user should do.
std::string adviceFor(tio::SystemDoor& door, const std::string& path) {
  const tio::FoundJournal found = tio::findJournalFile(door, path);
  if (!found.distrust.empty()) {
    return " " + found.distrust + ": a rerun of tioconv refuses it (73); look at it, and if it is no run's of yours, move "
                            "it out of the way";
  }
  switch (tio::readJournalText(found.text).shape) {
    case tio::JournalShape::Whole:
      break;
    case tio::JournalShape::CutShort:
      return " was cut short while being written: its run appended nothing; rerun tioconv, which removes it";
    case tio::JournalShape::Edited:
      return " was changed after tioconv wrote it: a rerun of tioconv refuses it (73); look at it, and if it is no "
             "run's of yours, move it out of the way";
    case tio::JournalShape::Foreign:
      return " is not a rerun journal of tioconv: a rerun refuses it (73); move it out of the way";
  }
  return ": a run on these files stopped before it ended; rerun tioconv, which undoes the stopped run first";
}

}  // namespace

FoundRerunJournal journalFor(tio::SystemDoor& door, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string besideControl = folder + tio::unitRow(tio::UNIT_CONTROL).defaultFile + "-journal";
  for (const std::string& journal : {tio::journalPath(door), besideControl}) {
    if (somethingAt(door, journal)) return {journal, adviceFor(door, journal)};
  }
  return {};
}

tio::UnitFile openForMending(tio::SystemDoor& door, int unit, const std::string& path) {
  tio::UnitFile file = tio::openUnitAt(door, unit, path, {});
  // Judged under the lock: a run that holds the files was refused above,
  // with the lock's own words, so a journal found here belongs to a run
  // that stopped.
  if (const FoundRerunJournal journal = journalFor(door, path); !journal.path.empty()) {
    throw std::runtime_error("rerun journal " + journal.path + journal.advice);
  }
  return file;
}

void printFailure(const tio::UnitFailure& failure) {
  for (const std::string& line : tio::failureLines(failure)) std::fprintf(stderr, "tiodump: %s\n", line.c_str());
}

}  // namespace tiodump
