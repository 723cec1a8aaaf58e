#include "records/fullline.h"

#include <cstring>

#include "records/compactline.h"
#include "records/leveltables.h"
#include "records/littleendian.h"
#include "records/unitfile.h"
#include "tables/tables.h"

namespace tio {

unsigned char LINDAT[FULL_LINE_LENGTH];

namespace {

constexpr int32_t FULL_SIXTEEN = 16;
constexpr float FULL_822 = 822.0f;
constexpr float FULL_MINUS_999 = -9.99f;
constexpr float FULL_MINUS_7 = -7.0f;

void fillBlanks(size_t offset, size_t count) { std::memset(LINDAT + offset, ' ', count); }

}  // namespace

void initFullLineRecord() {
  std::memset(LINDAT, 0, FULL_LINE_LENGTH);
  fillBlanks(FULL_OFFSET_BLANKS8, 8);
  fillBlanks(FULL_OFFSET_ISOTOPE_LABEL, ISOTOPE_LABEL_LENGTH);
  fillBlanks(FULL_OFFSET_BLANKS32, 32);
  std::memcpy(LINDAT + FULL_OFFSET_BRAX, "BRAX", 4);
  storeI32(LINDAT + FULL_OFFSET_ZERO132, 0);
  storeI32(LINDAT + FULL_OFFSET_ZERO136, 0);
  storeI32(LINDAT + FULL_OFFSET_SIXTEEN, FULL_SIXTEEN);
  storeF32(LINDAT + FULL_OFFSET_ZERO144, 0.0f);
  storeF32(LINDAT + FULL_OFFSET_822, FULL_822);
  for (size_t i = 0; i < FULL_ZEROS192_COUNT; ++i) storeF32(LINDAT + FULL_OFFSET_ZEROS192 + 4 * i, 0.0f);
  storeI32(LINDAT + FULL_OFFSET_ZERO216, 0);
}

void setLineFields(double wlair, double wlsyn, int massno, int isoslot, int logcode1) {
  storeF64(LINDAT + FULL_OFFSET_WLAIR, wlair);
  storeF64(LINDAT + FULL_OFFSET_WLSYN, wlsyn);
  storeI32(LINDAT + FULL_OFFSET_MOLECULE, MOLECULE_CODE);
  storeI32(LINDAT + FULL_OFFSET_MASSNO, massno);
  storeF32(LINDAT + FULL_OFFSET_X2ISO, X2ISO[isoslot - 1]);
  storeF32(LINDAT + FULL_OFFSET_LOGCODE1_VALUE, TABLOG(logcode1));
}

void writeFullLine(int32_t ilev1, int32_t ilev2, int isoslot, int logcode2, int logcode3) {
  storeF64(LINDAT + FULL_OFFSET_ENERGY1, ETIO(ilev1, isoslot));
  storeF64(LINDAT + FULL_OFFSET_ENERGY2, ETIO(ilev2, isoslot));
  std::memcpy(LINDAT + FULL_OFFSET_LABEL1, STATETIO(ilev1, isoslot), LEVEL_LABEL_LENGTH);
  std::memcpy(LINDAT + FULL_OFFSET_LABEL2, STATETIO(ilev2, isoslot), LEVEL_LABEL_LENGTH);
  std::memcpy(LINDAT + FULL_OFFSET_ISOTOPE_LABEL, LABELISO[isoslot - 1], ISOTOPE_LABEL_LENGTH);
  storeF32(LINDAT + FULL_OFFSET_LOGGF, powerCodeExponent(logcode2));
  storeF32(LINDAT + FULL_OFFSET_J1, XJTIO(ilev1));
  storeF32(LINDAT + FULL_OFFSET_J2, XJTIO(ilev2));
  storeF32(LINDAT + FULL_OFFSET_LOGCODE2_VALUE, TABLOG(logcode2));
  storeF32(LINDAT + FULL_OFFSET_MINUS_999, FULL_MINUS_999);
  storeF32(LINDAT + FULL_OFFSET_LOGWIDTH, powerCodeExponent(logcode3));
  storeF32(LINDAT + FULL_OFFSET_MINUS_7, FULL_MINUS_7);
  const WriteItem items[] = {{LINDAT, FULL_LINE_LENGTH}};
  writeRecord(UNIT_FULL_LINES, items);
}

void storeReportedWavelength(double wl) { storeF64(LINDAT + FULL_OFFSET_WLSYN, wl); }

double reportedWavelength() { return loadF64(LINDAT + FULL_OFFSET_WLSYN); }

}  // namespace tio
