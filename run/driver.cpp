#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "records/leveltables.h"
#include "records/records.h"
#include "records/synthesisgrid.h"
#include "run/console.h"
#include "run/conversionloop.h"
#include "run/finishedrun.h"
#include "run/outputchecks.h"
#include "run/report.h"
#include "run/run.h"
#include "run/runjournal.h"
#include "run/runsettings.h"
#include "run/signals.h"
#include "run/windowsearch.h"
#include "tables/tables.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/leveltablefile.h"
#include "units/leveltablememory.h"
#include "units/linereader.h"
#include "units/linewriter.h"
#include "units/unitopen.h"
#include "units/unitpath.h"

namespace tio {

namespace {

Window windowOf(const ControlRecord& control) {
  Window window{0, 0, 0};
  // WLBEG and WLEND are finite and positive, so both codes fit in int32.
  wavelengthCode(control.WLBEG, &window.IWLBEG);
  wavelengthCode(control.WLEND, &window.IWLEND);
  window.IGRIDBEG = firstGridIndex(control.WLBEG, control.RATIOLG);
  return window;
}

// A window that misses the list converts nothing and still ends with 0;
// one line on standard error says so, with the window and the list's first
// and last lines, so that a mistyped window (Angstrom for nm, the wrong
// list) is seen.
void warnWindowOutsideList(const ControlRecord& control, const WindowSearch& search, Console& console) {
  char line[1024];  // WLBEG and WLEND may be any finite positive number
  std::snprintf(line, sizeof line,
                "warning: the window %.4f to %.4f nm lies wholly %s the line list (first line %.4f nm, last "
                "%.4f nm, vacuum): no line converted",
                control.WLBEG, control.WLEND, search.place == WindowPlace::BelowList ? "below" : "above",
                WLVAC(search.IWL1), WLVAC(search.lastCode));
  console.diagnosticLine(line);
}

// The failure a stop reports. The records still pending go to their files
// before its diagnostic; when that handover is refused, record by record the
// run would have stopped there, earlier: that failure is the one reported.
// A refused handover leaves nothing pending.
UnitFailure failureAfterHandover(const UnitFailure& stop, LineWriter* writer) {
  if (writer == nullptr) return stop;
  try {
    writer->handOverPendingLines();
    return stop;
  } catch (const UnitFailure& earlier) {
    return earlier;
  }
}

// The failure's diagnostic lines, once nothing is pending.
int reportFailure(const UnitFailure& stop, LineWriter* writer, Console& console) {
  const UnitFailure failure = withEmptyNameExplained(failureAfterHandover(stop, writer));
  for (const std::string& line : failureLines(failure, unitFilePath(failure.unit))) console.diagnosticLine(line);
  return failure.number;
}

// Memory the run could not have: its blocks, the level tables, the
// conversion's ring, all asked for before the first record is appended, so
// a limit (ulimit -v, a batch system's) stops the run like any failure,
// with nothing changed, never by an abort. Anything pending still goes out
// first; a refusal there is the failure reported.
int reportOutOfMemory(LineWriter* writer, Console& console) {
  if (writer != nullptr) {
    try {
      writer->handOverPendingLines();
    } catch (const UnitFailure& earlier) {
      return reportFailure(earlier, nullptr, console);
    }
  }
  const std::string detail = "the run could not have the memory it needs; a memory limit (ulimit -v) may be too low";
  for (const std::string& line : settingFailureLines(FAIL_NO_MEMORY, detail)) console.diagnosticLine(line);
  return FAIL_NO_MEMORY;
}

// The commit point. Every unit but the control record is closed first, its
// refusal reported; the journal notes what the rewrite is about to make
// true; the rewritten control record is closed; only then does the journal
// become the note of a finished run. So the run exits 0 exactly when NLINES
// counts it, and any stop before that leaves a journal from which the next
// run undoes it. Durable, the appended records reach the disk before the
// commit line and the rewritten control record before the journal goes: a
// counted run then survives a power loss whole.
void commitRun(const ControlRecord& control, const RunCounts& counts, bool durable, Console& console, Run& run) {
  RunUnits& units = run.units;
  run.writer->close();
  if (durable) {
    units.compactLines.forceToDisk();
    units.fullLines.forceToDisk();
  }
  const JournalCommit commit =
      run.journal.fd >= 0 ? commitOfFiles(units, run.levelTablesFile, counts.NLINES) : JournalCommit{};
  units.lineList.close();
  units.compactLines.close();
  units.fullLines.close();
  noteCommit(run.journal, commit);
  // Once the control record counts the lines, a signal must not make the
  // run look stopped: a rerun on that status would convert the window twice.
  holdTerminatingSignals();
  rewriteControlRecord(units.control, control, counts.NLINES);
  if (durable) units.control.forceToDisk();
  units.control.close();
  endJournal(run.journal, durable, console);
}

// Units 11, 12, 14 and 93, in the unit table's order, each checked against
// the ones before it.
void openRunUnits(RunUnits& units) {
  units.lineList = openUnit(UNIT_LINE_LIST, units.held());
  units.compactLines = openUnit(UNIT_COMPACT_LINES, units.held());
  units.fullLines = openUnit(UNIT_FULL_LINES, units.held());
  units.control = openUnit(UNIT_CONTROL, units.held());
}

// Only full line records use the level tables: made and loaded once for
// the run, and read by every full record it converts. Without them only
// unit 48's frame is checked. Either way the run notes which file it read.
void prepareLevelTables(const ControlRecord& control, Run& run) {
  UnitFile levelTables = openUnit(UNIT_LEVEL_TABLES, run.units.held());
  run.levelTablesFile = levelTables.fileState();
  if (control.LINOUT >= 0) {
    run.levels = newLevelTables();
    loadLevelTables(std::move(levelTables), *run.levels);
  } else {
    checkLevelTables(std::move(levelTables));
  }
}

// The run's files, from their opening to the last check before anything is
// appended, in the order their failures are reported: the control record
// this run starts from, a stopped run before it undone.
ControlRecord openAndCheckFiles(const RunSettings& settings, Console& console, Run& run) {
  RunUnits& units = run.units;
  openRunUnits(units);
  requireUnitsApartFromJournal(units);
  const ControlRecord asRead = readControlRecord(units.control);
  checkControlRecord(asRead);
  requireRewritableControl(units.control);
  const ControlRecord control = undoInterruptedRun(units, asRead, console);
  requireSoundLineOutputs(units, control);
  prepareLevelTables(control, run);
  requireCountedLineBuffer(units, control);
  if (!settings.appendAgain) refuseRepeatOfFinishedRun(units, run.levelTablesFile, control, console);
  return control;
}

}  // namespace

void runConversion(const RunSettings& settings, Console& console, RunSignals& signals, Run& run) {
  buildLookupTables();
  const ControlRecord control = openAndCheckFiles(settings, console, run);
  RunUnits& units = run.units;
  run.writer = std::make_unique<LineWriter>(units.compactLines, units.fullLines, settings.blocks.outputLength,
                                            RunSignals::endIfSignalled);
  signals.watch(run.writer.get());
  LineWriter& writer = *run.writer;

  const Window window = windowOf(control);
  const WindowSearch search = searchWindow(units.lineList, window, console);
  if (search.place != WindowPlace::Overlapping) warnWindowOutsideList(control, search, console);
  RunCounts counts{control.NLINES};
  counts.lastWavelength = search.reportedWavelength;
  if (search.convert) {
    const LineSettings lineSettings{control.IFVAC,   control.LINOUT, control.RATIOLG,
                                    window.IGRIDBEG, window.IWLEND, run.levels.get()};
    // The journal is written right before the first record is appended, so
    // that a run stopped before it (by any failure) leaves none.
    const std::function<void()> beginAppending = [&] { run.journal = beginJournal(units, control, console); };
    convertLines(lineSettings, window, search.ISTART, search.NREC, settings.blocks,
                 {units.lineList, writer, beginAppending}, console, counts);
  }
  // Every record is in its file before the summary counts them, and before
  // the control record's NLINES does.
  writer.handOverPendingLines();
  reportSummary(console, counts.NFULL, counts.NCONV, counts.lastWavelength, counts.NLINES);
  commitRun(control, counts, settings.durable, console, run);
}

int runProgram() {
  // A file-size limit must surface as a refused write (failure 38), and a
  // closed pipe as a refused report line, never as a kill.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // In both modes: left to its default action, a terminating signal cuts a
  // record write that crosses a page boundary of the file; handled, the
  // write finishes and the signal ends the run right after it.
  Console console;
  RunSignals signals(console);
  const std::optional<RunSettings> settings = readRunSettings(console);
  if (!settings.has_value()) return FAIL_BAD_SETTING;
  Run run;
  try {
    runConversion(*settings, console, signals, run);
    // The journal is gone and every unit closed: the run is counted, and its
    // status must be 0 whatever comes. So the process ends here and now; the
    // milliseconds that joining the worker threads and unwinding would take
    // are milliseconds in which a kill would report a counted run as stopped,
    // and a rerun would convert the window twice.
    std::_Exit(0);
  } catch (const UnitFailure& stop) {
    const int status = reportFailure(stop, run.writer.get(), console);
    // Nothing is pending any more: the units close as the run goes, their
    // refusals unreported, and no signal reaches the writer after it.
    signals.watch(nullptr);
    if (run.writer != nullptr) run.writer->abandon();
    return status;
  } catch (const std::bad_alloc&) {
    const int status = reportOutOfMemory(run.writer.get(), console);
    signals.watch(nullptr);
    if (run.writer != nullptr) run.writer->abandon();
    return status;
  }
}

}  // namespace tio
