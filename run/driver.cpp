#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "records/hugepages.h"
#include "records/linewriter.h"
#include "records/records.h"
#include "records/synthesisgrid.h"
#include "run/bufferedsetting.h"
#include "run/console.h"
#include "run/report.h"
#include "run/run.h"
#include "run/signals.h"
#include "tables/tables.h"

namespace tio {

namespace {

// Outputs that could only be opened for reading, or a control record that
// cannot be rewound, would take line records that the control record can
// never count; an output that ends inside a record would make every record
// appended after it unreadable. Stop before anything is appended.
void requireSoundOutputs(const ControlRecord& control) {
  if (unitIsReadOnly(UNIT_CONTROL)) raiseFailure(FAIL_READ_ONLY, UNIT_CONTROL);
  if (!unitCanBePositioned(UNIT_CONTROL)) raiseFailure(FAIL_REWIND, UNIT_CONTROL, ESPIPE);
  const bool fullLines = control.LINOUT >= 0;
  if (fullLines && unitIsReadOnly(UNIT_FULL_LINES)) raiseFailure(FAIL_READ_ONLY, UNIT_FULL_LINES);
  requireWholeRecordTail(UNIT_COMPACT_LINES);
  if (fullLines) requireWholeRecordTail(UNIT_FULL_LINES);
}

Window windowOf(const ControlRecord& control) {
  Window window{0, 0, 0};
  // WLBEG and WLEND are finite and positive, so both codes fit in int32.
  wavelengthCode(control.WLBEG, &window.IWLBEG);
  wavelengthCode(control.WLEND, &window.IWLEND);
  window.IGRIDBEG = firstGridIndex(control.WLBEG, control.RATIOLG);
  return window;
}

void adviseLevelTablePages() {
  adviseHugePages(ETIO_TABLE, sizeof ETIO_TABLE);
  adviseHugePages(XJTIO_TABLE, sizeof XJTIO_TABLE);
  adviseHugePages(STATETIO_TABLE, sizeof STATETIO_TABLE);
}

// FORTBUFFERED, read before any file is touched; nothing when it is refused.
std::optional<TransferBlocks> chooseTransferBlocks() {
  const char* value = std::getenv("FORTBUFFERED");
  const std::optional<bool> buffered = parseBufferedSetting(value);
  if (!buffered.has_value()) {
    const std::string detail = "FORTBUFFERED value \"" + std::string(value) +
                               "\"; on: 1, yes or true; off: unset, empty, 0, no or false; any case";
    for (const std::string& line : settingFailureLines(FAIL_BAD_SETTING, detail)) writeDiagnosticLine(line);
    return std::nullopt;
  }
  return transferBlocksFor(*buffered);
}

// The failure's diagnostic lines. Writing them hands the pending records
// over first; when that is refused, record by record the run would have
// stopped there, earlier: that failure is the one reported.
int reportFailure(UnitFailure failure) {
  for (;;) {
    try {
      for (const std::string& line : failureLines(failure, unitFilePath(failure.unit))) writeDiagnosticLine(line);
      return failure.number;
    } catch (const UnitFailure& earlier) {
      failure = earlier;
    }
  }
}

}  // namespace

void runConversion(const TransferBlocks& blocks) {
  buildLookupTables();
  connectUnit(UNIT_LINE_LIST);
  connectUnit(UNIT_COMPACT_LINES);
  connectUnit(UNIT_FULL_LINES);
  const ControlRecord control = readControlRecord();
  checkControlRecord(control);
  requireSoundOutputs(control);
  const Window window = windowOf(control);
  adviseLevelTablePages();
  loadLevelTables();
  openLineWriter(blocks.outputLength);

  const WindowSearch search = searchWindow(window);
  RunCounts counts{control.NLINES};
  counts.lastWavelength = search.reportedWavelength;
  if (search.convert) {
    const LineSettings settings{control.IFVAC, control.LINOUT, control.RATIOLG, window.IGRIDBEG, window.IWLEND};
    convertLines(settings, window, search.ISTART, search.NREC, blocks.lineRecords, counts);
  }
  // The summary hands every record over before it counts them, and before
  // the control record's NLINES does.
  reportSummary(counts.NFULL, counts.NCONV, counts.lastWavelength, counts.NLINES);
  // Once the control record counts the lines, a signal must not make the
  // run look stopped: a rerun on that status would convert the window twice.
  holdTerminatingSignals();
  rewriteControlRecord(control, counts.NLINES);
  closeLineWriter();
}

int runProgram() {
  // A file-size limit must surface as a refused write (failure 38), and a
  // closed pipe as a refused report line, never as a kill.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // In both modes: left to its default action, a terminating signal cuts a
  // record write that crosses a page boundary of the file; handled, the
  // write finishes and the signal ends the run right after it.
  installFlushOnSignal();
  const std::optional<TransferBlocks> blocks = chooseTransferBlocks();
  if (!blocks.has_value()) return FAIL_BAD_SETTING;
  try {
    runConversion(*blocks);
    closeAllUnits();
    return 0;
  } catch (const UnitFailure& stop) {
    const int status = reportFailure(stop);
    abandonLineWriter();
    closeAllUnitsAfterFailure();
    return status;
  }
}

}  // namespace tio
