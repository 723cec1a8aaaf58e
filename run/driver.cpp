#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/report.h"
#include "run/commitrun.h"
#include "run/connectunits.h"
#include "run/conversionloop.h"
#include "run/run.h"
#include "run/runjournal.h"
#include "run/runsettings.h"
#include "run/signals.h"
#include "run/windowsearch.h"
#include "tables/tables.h"
#include "units/failure.h"
#include "units/linewriter.h"
#include "units/unitpath.h"

namespace tio {

namespace {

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
// A failure raised where only its unit was known takes its path from the
// run's file of that unit.
int reportFailure(const SystemDoor& door, const UnitFailure& stop, const RunUnits& units, LineWriter* writer,
                  Console& console) {
  const UnitFailure failure = withEmptyNameExplained(door, withFilePath(failureAfterHandover(stop, writer), units.held()));
  for (const std::string& line : failureLines(failure)) console.diagnosticLine(line);
  return failure.number;
}

// Memory the run could not have: its blocks, the level tables, the
// conversion's ring, all asked for before the first record is appended, so
// a limit (ulimit -v, a batch system's) stops the run like any failure,
// with nothing changed, never by an abort. Anything pending still goes out
// first; a refusal there is the failure reported.
int reportOutOfMemory(const SystemDoor& door, const RunUnits& units, LineWriter* writer, Console& console) {
  if (writer != nullptr) {
    try {
      writer->handOverPendingLines();
    } catch (const UnitFailure& earlier) {
      return reportFailure(door, earlier, units, nullptr, console);
    }
  }
  const std::string detail = "the run could not have the memory it needs; a memory limit (ulimit -v) may be too low";
  for (const std::string& line : settingFailureLines(FAIL_NO_MEMORY, detail)) console.diagnosticLine(line);
  return FAIL_NO_MEMORY;
}

}  // namespace

void runConversion(SystemDoor& door, const RunSettings& settings, Console& console, RunSignals& signals, Run& run) {
  RunUnits& units = run.units;
  const ControlRecord asRead = connectUnits(door, units);
  const ControlRecord control = undoInterruptedRun(door, units, asRead, console);
  // Whether full records are written, decided here once for every step.
  const FullOutput fullOutput = fullOutputOf(control);
  checkUnitsBeforeAppending(door, control, fullOutput, settings.appendAgain, units, run.levelTables, console);
  run.writer = std::make_unique<LineWriter>(units.compactLines, units.fullLines, settings.blocks.outputLength,
                                            RunSignals::endIfSignalled);
  signals.watch(run.writer.get());
  LineWriter& writer = *run.writer;

  const Window window = windowOf(control);
  const WindowSearch search = searchRunWindow(control, window, units.lineList, console);
  // The journal is written right before the first record is appended, so
  // that a run stopped before it (by any failure) leaves none.
  const std::function<void()> beginAppending = [&] { run.journal = beginJournal(door, units, control, console); };
  const RunCounts counts = convertWindow(control, fullOutput, window, search, settings.blocks,
                                         run.levelTables.tables.get(), {door, units.lineList, writer, beginAppending}, console);
  // Every record is in its file before the summary counts them, and before
  // the control record's NLINES does.
  writer.handOverPendingLines();
  reportSummary(console, counts.NFULL, counts.NCONV, counts.lastWavelength, counts.NLINES);
  commitRun(control, counts.NLINES, settings.durable, {units, writer, run.journal, run.levelTables.file}, console);
}

int runProgram(SystemDoor& door) {
  // A file-size limit must surface as a refused write (failure 38), and a
  // closed pipe as a refused report line, never as a kill.
  SystemDoor::ignoreSignal(SIGXFSZ);
  SystemDoor::ignoreSignal(SIGPIPE);
  // In both modes: left to its default action, a terminating signal cuts a
  // record write that crosses a page boundary of the file; handled, the
  // write finishes and the signal ends the run right after it.
  Console console(door);
  RunSignals signals(console);
  // Once the journal is gone and every unit closed, the run is counted, and
  // its status must be 0 whatever comes. So the process ends the moment it
  // is counted; the milliseconds that joining the worker threads and unwinding would take
  // are milliseconds in which a kill would report a counted run as stopped,
  // and a rerun would convert the window twice.
  return runToStatus(door, console, signals, [] { std::_Exit(0); });
}

int runToStatus(SystemDoor& door, Console& console, RunSignals& signals, void (*counted)()) {
  const std::optional<RunSettings> settings = readRunSettings(door, console);
  if (!settings.has_value()) return FAIL_BAD_SETTING;
  Run run;
  try {
    runConversion(door, *settings, console, signals, run);
    if (counted != nullptr) counted();
    return 0;
  } catch (const UnitFailure& stop) {
    const int status = reportFailure(door, stop, run.units, run.writer.get(), console);
    // Nothing is pending any more: the units close as the run goes, their
    // refusals unreported, and no signal reaches the writer after it.
    signals.watch(nullptr);
    if (run.writer != nullptr) run.writer->abandon();
    return status;
  } catch (const std::bad_alloc&) {
    const int status = reportOutOfMemory(door, run.units, run.writer.get(), console);
    signals.watch(nullptr);
    if (run.writer != nullptr) run.writer->abandon();
    return status;
  }
}

}  // namespace tio
