#pragma once
// The conversion run: driver, window search, conversion loop.
// One line's road: runProgram -> runConversion -> searchWindow ->
// convertLines (LineBatches: LineReader::fetch, a span of the list) ->
// ConversionRing::queue (a batch, worker threads) -> convertLine (every value
// of both records) -> encodeCompactLine / encodeFullLine (the bytes) ->
// emitBatch: LineWriter::appendFramedCompactLine / appendFramedFullLine /
// appendFramedLineRun -> the system (os/systemfiles.h).
//
// A run owns what it works with: its unit files, its line writer, its
// journal and its level tables (Run, below); the loop owns the line reader
// and the conversion ring. Each step is lent what it needs.

#include <cstdint>
#include <functional>
#include <memory>

#include "run/console.h"
#include "run/lineconversion.h"
#include "run/runjournal.h"
#include "run/runsettings.h"
#include "run/rununits.h"
#include "run/signals.h"
#include "units/leveltablememory.h"
#include "units/linewriter.h"
#include "units/unitfile.h"

namespace tio {

// The window as line-list codes, and the grid it is placed on.
struct Window {
  int32_t IWLBEG;
  int32_t IWLEND;
  int32_t IGRIDBEG;
};

// Where the window lies against the line list's codes.
enum class WindowPlace { Overlapping, BelowList, AboveList };

// What the window search found.
struct WindowSearch {
  bool convert = false;            // false: nothing to convert
  WindowPlace place = WindowPlace::Overlapping;
  int32_t IWL1 = 0;                // code of record 1
  int32_t NREC = 0;                // records in the line list (counted also for a window below it)
  int32_t lastCode = 0;            // code of record NREC
  int32_t ISTART = 0;              // first record to convert
  double reportedWavelength = 0;   // the last wavelength C1 or C2 reported; 0 when none
};

// The counts of a run.
struct RunCounts {
  int32_t NLINES;              // compact records counted in unit 12, as the control record keeps them
  int32_t NCONV = 0;           // lines converted in this run
  int32_t NFULL = 0;           // full line records written in this run
  int32_t skipped = 0;         // records whose codes index outside the tables
  double lastWavelength = 0;   // what summary line S3 prints
};

// What one run owns, from its start to its commit.
struct Run {
  RunUnits units;
  // From the checks of the outputs to the commit; made once, on the heap.
  std::unique_ptr<LineWriter> writer;
  RunJournal journal;
  // With LINOUT >= 0: loaded once, then only read by the conversion.
  OwnedLevelTables levels;
  // Unit 48 as the run found it, for the note of a finished run.
  UnitFileState levelTablesFile{};
};

// What the conversion loop reads from and appends to.
struct ConversionFiles {
  const UnitFile& lineList;
  LineWriter& writer;
  // Called once, right before the first record is appended.
  const std::function<void()>& beforeFirstAppend;
};

// The program: one complete run, failures turned into diagnostics. A
// complete run ends the process with status 0 at once, right after its
// commit; a stopped one returns its failure number.
int runProgram();

// The driver's steps from the table build to the control record rewrite,
// into `run`. Failures propagate as UnitFailure, with `run` holding what was
// opened and what is pending.
void runConversion(const RunSettings& settings, Console& console, RunSignals& signals, Run& run);

// Window search: counts the records, reports the first and last line and
// finds ISTART.
WindowSearch searchWindow(const UnitFile& lineList, const Window& window, Console& console);

// The first record above iwlend among from + 1..nrec (nrec + 1 when none),
// by bisection on the sorted codes, for the progress line; 0 when a read is
// refused. It reports nothing and stops nothing.
int64_t findWindowEnd(const UnitFile& lineList, int64_t from, int64_t nrec, int32_t iwlend);

// Converts records istart..nrec up to the first one beyond the window,
// reading unit 11 in the blocks of `blocks`, and counts them in `counts`.
void convertLines(const LineSettings& settings, const Window& window, int64_t istart, int64_t nrec,
                  const TransferBlocks& blocks, const ConversionFiles& files, Console& console, RunCounts& counts);

}  // namespace tio
