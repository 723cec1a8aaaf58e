#include "run/commitrun.h"

#include "run/signals.h"
#include "units/controlfile.h"

namespace tio {

void commitRun(const ControlRecord& control, int32_t nlines, bool durable, const CommittedFiles& files,
               Console& console) {
  RunUnits& units = files.units;
  files.writer.close();
  if (durable) {
    units.compactLines.forceToDisk();
    units.fullLines.forceToDisk();
  }
  const JournalCommit commit =
      files.journal.fd >= 0 ? commitOfFiles(units, files.levelTablesFile, nlines) : JournalCommit{};
  units.lineList.close();
  units.compactLines.close();
  units.fullLines.close();
  noteCommit(files.journal, commit);
  // Once the control record counts the lines, a signal must not make the
  // run look stopped: a rerun on that status would convert the window twice.
  holdTerminatingSignals();
  rewriteControlRecord(units.control, withNlines(control, nlines));
  if (durable) units.control.forceToDisk();
  units.control.close();
  endJournal(files.journal, durable, console);
}

}  // namespace tio
