#include <signal.h>

#include <cmath>
#include <cstdlib>

#include "records/blockbuffer.h"
#include "records/hugepages.h"
#include "records/records.h"
#include "run/bufferedsetting.h"
#include "run/console.h"
#include "run/report.h"
#include "run/run.h"
#include "run/signals.h"
#include "tables/portablemath.h"
#include "tables/tables.h"

namespace tio {

int32_t IGRIDBEG;
int32_t IWLBEG;
int32_t IWLEND;
int32_t IWL1;
int32_t NREC;
int32_t ISTART;
int32_t NCONV;
int32_t NFULL;

int32_t firstGridIndex(double wlbeg, double ratiolg) {
  // The pipeline's other programs place the grid exactly this way: truncate,
  // then step up when the window start lies above that grid point.
  int32_t index = 0;
  truncateToInt32(portableLog(wlbeg) / ratiolg, &index);  // in range: checkControlRecord
  if (wlbeg > portableExp(static_cast<double>(index) * ratiolg)) index += 1;
  return index;
}

namespace {

// Outputs that could only be opened for reading would take line records that
// the control record can never count; stop before anything is appended.
void requireWritableOutputs() {
  if (unitIsReadOnly(UNIT_CONTROL)) raiseFailure(FAIL_READ_ONLY, UNIT_CONTROL);
  if (LINOUT >= 0 && unitIsReadOnly(UNIT_FULL_LINES)) raiseFailure(FAIL_READ_ONLY, UNIT_FULL_LINES);
}

void fixWindowCodes() {
  // WLBEG and WLEND are finite and positive, so both codes fit in int32.
  wavelengthCode(WLBEG, &IWLBEG);
  wavelengthCode(WLEND, &IWLEND);
}

void adviseLevelTablePages() {
  adviseHugePages(ETIO_TABLE, sizeof ETIO_TABLE);
  adviseHugePages(XJTIO_TABLE, sizeof XJTIO_TABLE);
  adviseHugePages(STATETIO_TABLE, sizeof STATETIO_TABLE);
}

// FORTBUFFERED, read before any file is touched. False when it is refused.
bool chooseOutputMode() {
  const char* value = std::getenv("FORTBUFFERED");
  const std::optional<bool> buffered = parseBufferedSetting(value);
  if (!buffered.has_value()) {
    const std::string detail = "FORTBUFFERED value \"" + std::string(value) +
                               "\"; on: 1, yes or true; off: unset, empty, 0, no or false; any case";
    for (const std::string& line : settingFailureLines(FAIL_BAD_SETTING, detail)) writeDiagnosticLine(line);
    return false;
  }
  if (*buffered) enableBlockBuffering();
  return true;
}

// Block-buffered, the records gathered before a stop go to their files
// first. If that handover is refused, record by record the run would have
// stopped there, earlier: that failure is the one reported.
UnitFailure handOverBeforeStop(const UnitFailure& stop) {
  try {
    flushPendingRecords();
  } catch (const UnitFailure& earlier) {
    return earlier;
  }
  return stop;
}

}  // namespace

void runConversion() {
  buildLookupTables();
  connectUnit(UNIT_LINE_LIST);
  connectUnit(UNIT_COMPACT_LINES);
  connectUnit(UNIT_FULL_LINES);
  readControlRecord();
  checkControlRecord();
  requireWritableOutputs();
  IGRIDBEG = firstGridIndex(WLBEG, RATIOLG);
  adviseLevelTablePages();
  loadLevelTables();
  initFullLineRecord();
  fixWindowCodes();
  NCONV = 0;
  NFULL = 0;
  if (searchWindow()) convertLines();
  // Every record is in its file before the summary counts it and before the
  // control record's NLINES does.
  flushPendingRecords();
  reportSummary(NFULL, NCONV, reportedWavelength(), NLINES);
  rewriteControlRecord();
}

int runProgram() {
  // A file-size limit must surface as a refused write (failure 38), and a
  // closed pipe as a refused report line, never as a kill.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // In both modes: left to its default action, SIGINT, SIGTERM or SIGHUP
  // cuts a record write that crosses a page boundary of the file; handled,
  // the write finishes and the signal ends the run right after it.
  installFlushOnSignal();
  if (!chooseOutputMode()) return FAIL_BAD_SETTING;
  try {
    runConversion();
    closeAllUnits();
    return 0;
  } catch (const UnitFailure& stop) {
    const UnitFailure failure = handOverBeforeStop(stop);
    for (const std::string& line : failureLines(failure, unitFilePath(failure.unit))) writeDiagnosticLine(line);
    closeAllUnitsAfterFailure();
    return failure.number;
  }
}

}  // namespace tio
