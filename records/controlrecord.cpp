#include "records/controlrecord.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "records/littleendian.h"
#include "records/unitfile.h"
#include "tables/portablemath.h"

namespace tio {

int32_t NLINES;
int32_t LENGTH;
int32_t IFVAC;
int32_t IFNLTE;
int32_t N19;
float TURBV;
int32_t IFPRED;
double WLBEG;
double WLEND;
double RESOLU;
double RATIO;
double RATIOLG;
float CUTOFF;
int32_t LINOUT;

unsigned char CONTROL_RECORD[CONTROL_RECORD_LENGTH];

void readControlRecord() {
  const ReadItem items[] = {{CONTROL_RECORD, CONTROL_RECORD_LENGTH}};
  readRecord(UNIT_CONTROL, items);
  const unsigned char* r = CONTROL_RECORD;
  NLINES = loadI32(r + OFFSET_NLINES);
  LENGTH = loadI32(r + OFFSET_LENGTH);
  IFVAC = loadI32(r + OFFSET_IFVAC);
  IFNLTE = loadI32(r + OFFSET_IFNLTE);
  N19 = loadI32(r + OFFSET_N19);
  TURBV = loadF32(r + OFFSET_TURBV);
  IFPRED = loadI32(r + OFFSET_IFPRED);
  WLBEG = loadF64(r + OFFSET_WLBEG);
  WLEND = loadF64(r + OFFSET_WLEND);
  RESOLU = loadF64(r + OFFSET_RESOLU);
  RATIO = loadF64(r + OFFSET_RATIO);
  RATIOLG = loadF64(r + OFFSET_RATIOLG);
  CUTOFF = loadF32(r + OFFSET_CUTOFF);
  LINOUT = loadI32(r + OFFSET_LINOUT);
}

namespace {

std::string fieldText(const char* name, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s = %.17g", name, value);
  return text;
}

void requirePositive(const char* name, double value) {
  if (!(std::isfinite(value) && value > 0.0)) {
    raiseFailure(FAIL_BAD_CONTROL_RECORD, UNIT_CONTROL, 0, fieldText(name, value));
  }
}

// The grid index x = ln(wl) / RATIOLG, and x + 1, must both fit in int32.
void requireGridIndex(const char* name, double wl) {
  const double x = portableLog(wl) / RATIOLG;
  if (!(x > -2147483649.0 && x + 1.0 < 2147483648.0)) {
    raiseFailure(FAIL_BAD_CONTROL_RECORD, UNIT_CONTROL, 0, fieldText(name, wl) + ", grid index out of range");
  }
}

}  // namespace

void checkControlRecord() {
  requirePositive("WLBEG", WLBEG);
  requirePositive("WLEND", WLEND);
  requirePositive("RATIOLG", RATIOLG);
  requireGridIndex("WLBEG", WLBEG);
  requireGridIndex("WLEND", WLEND);
}

void rewriteControlRecord() {
  storeI32(CONTROL_RECORD + OFFSET_NLINES, NLINES);
  rewindUnit(UNIT_CONTROL);
  const WriteItem items[] = {{CONTROL_RECORD, CONTROL_RECORD_LENGTH}};
  writeRecord(UNIT_CONTROL, items);
}

}  // namespace tio
