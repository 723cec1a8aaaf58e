#include "records/linelist.h"

#include "records/littleendian.h"
#include "records/truncation.h"
#include "records/unitfile.h"
#include "tables/portablemath.h"

namespace tio {

unsigned char IIIIIII[PACKED_LINE_LENGTH];

PackedLine decodePackedLine(const unsigned char* bytes) {
  return PackedLine{
      loadI32(bytes + OFFSET_IWL),      loadI16(bytes + OFFSET_ISOCODE),
      loadU16(bytes + OFFSET_LOGCODE1), loadI16(bytes + OFFSET_LOGCODE2),
      loadI16(bytes + OFFSET_LOGCODE3), loadI16(bytes + OFFSET_LEVCODE1),
      loadI16(bytes + OFFSET_LEVCODE2),
  };
}

void readPackedLine(int64_t k) {
  readDirect(UNIT_LINE_LIST, k, IIIIIII, PACKED_LINE_LENGTH);
}

int32_t readLineCode(int64_t k) {
  readDirect(UNIT_LINE_LIST, k, IIIIIII, LINE_CODE_LENGTH);
  return loadI32(IIIIIII + OFFSET_IWL);
}

int readLineCodeStatus(int64_t k) {
  return readDirectStatus(UNIT_LINE_LIST, k, IIIIIII, LINE_CODE_LENGTH);
}

double WLVAC(int32_t iwl) { return portableExp(static_cast<double>(iwl) * WLCODESTEP); }

bool wavelengthCode(double wl, int32_t* code) {
  return truncateToInt32(portableLog(wl) / WLCODESTEP + 0.5, code);
}

}  // namespace tio
