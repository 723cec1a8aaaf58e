#pragma once
// The conversion loop, the step of a run that appends: it takes the
// window's records of the line list in batches (run/linebatches.h), has
// them converted in the ring (run/conversionring.h) and hands each batch's
// records, in order, to the line writer, counting them.

#include <cstdint>
#include <functional>

#include "console/console.h"
#include "kernel/lineconversion.h"
#include "os/systemdoor.h"
#include "records/controlrecord.h"
#include "records/leveltables.h"
#include "run/bufferedsetting.h"
#include "run/windowsearch.h"
#include "units/linewriter.h"
#include "units/unitfile.h"

namespace tio {

// The counts of a run.
struct RunCounts {
  int32_t NLINES;              // compact records counted in unit 12, as the control record keeps them
  int32_t NCONV = 0;           // lines converted in this run
  int32_t NFULL = 0;           // full line records written in this run
  int32_t skipped = 0;         // records whose codes index outside the tables
  double lastWavelength = 0;   // what summary line S3 prints
};

// What the conversion loop reads from and appends to.
struct ConversionFiles {
  // The door of the run: its clock for the progress line, its processor
  // count for the conversion ring, whether standard error is a terminal.
  SystemDoor& door;
  const UnitFile& lineList;
  LineWriter& writer;
  // Called once, right before the first record is appended.
  const std::function<void()>& beforeFirstAppend;
};

// The convert step of a run: the counts it starts from (NLINES as in
// `control`), and, when the search found lines to convert, records ISTART
// up to the first one beyond the window converted and appended by
// convertLines, with the level tables `levels` (read with full records).
RunCounts convertWindow(const ControlRecord& control, FullOutput fullOutput, const Window& window,
                        const WindowSearch& search,
                        const TransferBlocks& blocks, const LevelTables* levels, const ConversionFiles& files,
                        Console& console);

// Converts records istart..nrec up to the first one beyond the window,
// reading unit 11 in the blocks of `blocks`, and counts them in `counts`.
void convertLines(const LineSettings& settings, const Window& window, int64_t istart, int64_t nrec,
                  const TransferBlocks& blocks, const ConversionFiles& files, Console& console, RunCounts& counts);

}  // namespace tio
