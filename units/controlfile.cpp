/*
 * Reads the control record as one sequential record, rejects field values the grid arithmetic
 * cannot use, and writes the record back from the start of the file. Reading only decodes, so a
 * caller has to run the check itself before computing with the window.
 */
#include "units/controlfile.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "records/synthesisgrid.h"
#include "units/failure.h"
#include "units/sequentialrecords.h"

namespace tio {

ControlRecord readControlRecord(UnitFile& controlFile) {
  unsigned char data[CONTROL_RECORD_LENGTH];
  const ReadItem items[] = {{data, CONTROL_RECORD_LENGTH}};
  readRecord(controlFile, items);
  return decodeControlRecord(data);
}

namespace {

std::string fieldText(const char* name, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s = %.17g", name, value);
  return text;
}

void requirePositive(const char* name, double value) {
  // Positive infinity would pass the comparison with zero, so isfinite is tested as well; NaN
  // fails both.
  if (!(std::isfinite(value) && value > 0.0)) {
    raiseFailure(FAIL_BAD_CONTROL_RECORD, UNIT_CONTROL, 0, fieldText(name, value));
  }
}

void requireGridIndex(const char* name, double wl, double ratiolg) {
  if (!gridIndexFits(wl, ratiolg)) {
    raiseFailure(FAIL_BAD_CONTROL_RECORD, UNIT_CONTROL, 0, fieldText(name, wl) + ", grid index out of range");
  }
}

}  // namespace

void checkControlRecord(const ControlRecord& control) {
  requirePositive("WLBEG", control.WLBEG);
  requirePositive("WLEND", control.WLEND);
  requirePositive("RATIOLG", control.RATIOLG);
  // Comes after the three checks above, so the index computation is only given finite, positive
  // values.
  requireGridIndex("WLBEG", control.WLBEG, control.RATIOLG);
  requireGridIndex("WLEND", control.WLEND, control.RATIOLG);
}

void rewriteControlRecord(UnitFile& controlFile, const ControlRecord& control) {
  rewindUnit(controlFile);
  const WriteItem items[] = {{control.bytes, CONTROL_RECORD_LENGTH}};
  writeRecord(controlFile, items);
}

}  // namespace tio
