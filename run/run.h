#pragma once
// The conversion run, as the driver (run/driver.cpp) makes it: one call per
// step, each handed the values it works on, in this order.
//   settings       readRunSettings             run/runsettings.h
//   connect        connectUnits                run/connectunits.h
//   undo           undoInterruptedRun          run/runjournal.h
//   check          checkUnitsBeforeAppending   run/connectunits.h
//   search         searchRunWindow             run/windowsearch.h
//   convert        convertWindow               run/conversionloop.h
//   report         reportSummary               console/report.h
//   commit         commitRun                   run/commitrun.h
// One line's road: convertWindow -> convertLines (LineBatches:
// LineReader::fetch, a span of the list) -> ConversionRing::queue (a batch,
// worker threads) -> convertBatchRange -> convertLine (every value of both
// records) -> encodeCompactLine / encodeFullLine (the bytes) -> emitBatch:
// LineWriter::appendFramedCompactLine / appendFramedFullLine /
// appendFramedLineRun -> the system (os/systemdoor.h).
//
// A run owns what it works with: its unit files, its line writer, its
// journal and its level tables (Run, below); the loop owns the line reader
// and the conversion ring. Each step is lent what it needs.

#include <memory>

#include "console/console.h"
#include "os/systemdoor.h"
#include "run/connectunits.h"
#include "run/runjournal.h"
#include "run/runsettings.h"
#include "run/rununits.h"
#include "run/signals.h"
#include "units/linewriter.h"

namespace tio {

// What one run owns, from its start to its commit.
struct Run {
  RunUnits units;
  // From the checks of the outputs to the commit; made once, on the heap.
  std::unique_ptr<LineWriter> writer;
  RunJournal journal;
  RunLevelTables levelTables;
};

// The program as main runs it through `door`: its command line answered,
// or a run. The status it exits with.
int tioconvMain(SystemDoor& door, int argc, char** argv);

// The program: one complete run, failures turned into diagnostics. A
// complete run ends the process with status 0 at once, right after its
// commit; a stopped one returns its failure number.
int runProgram(SystemDoor& door);

// A run through `door` as runProgram makes it, on the console and signal
// state it is given: the settings read, then runConversion, its failures
// turned into diagnostics. `counted`, when given, is called the moment a
// complete run is counted (the program ends the process there); else the
// status, 0 for a complete run, the failure number for a stopped one.
int runToStatus(SystemDoor& door, Console& console, RunSignals& signals, void (*counted)());

// The driver's steps from the table build to the control record rewrite,
// into `run`. Failures propagate as UnitFailure, with `run` holding what was
// opened and what is pending.
void runConversion(SystemDoor& door, const RunSettings& settings, Console& console, RunSignals& signals, Run& run);

}  // namespace tio
