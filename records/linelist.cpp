/*
 * Packs line fields into their 16 bytes and converts level pairs and wavelengths to and from the
 * integer codes they are stored as.
 */
#include "records/linelist.h"

#include "records/littleendian.h"
#include "records/truncation.h"
#include "tables/portablemath.h"

namespace tio {

void encodePackedLine(const PackedLine& line, unsigned char* bytes) {
  storeI32(bytes + OFFSET_IWL, line.IWL);
  storeU16(bytes + OFFSET_ISOCODE, static_cast<uint16_t>(line.ISOCODE));
  storeU16(bytes + OFFSET_LOGCODE1, line.LOGCODE1);
  storeU16(bytes + OFFSET_LOGCODE2, static_cast<uint16_t>(line.LOGCODE2));
  storeU16(bytes + OFFSET_LOGCODE3, static_cast<uint16_t>(line.LOGCODE3));
  storeU16(bytes + OFFSET_LEVCODE1, static_cast<uint16_t>(line.LEVCODE1));
  storeU16(bytes + OFFSET_LEVCODE2, static_cast<uint16_t>(line.LEVCODE2));
}

bool encodeLevelCodes(int32_t ilev1, int32_t ilev2, int16_t* levcode1, int16_t* levcode2) {
  if (ilev1 < 0 || ilev1 / 10 > INT16_MAX) return false;
  // Widened first, since the difference of two int32 values can overflow int32.
  const int64_t distance = static_cast<int64_t>(ilev2) - ilev1;
  // Levels 1234 and 1200 give distance -34 and magnitude 344, stored as 123 and -344; ILEV1 and
  // ILEV2 then return 1234 and 1200.
  const int64_t magnitude = (distance < 0 ? -distance : distance) * 10 + ilev1 % 10;
  if (magnitude > INT16_MAX) return false;
  *levcode1 = static_cast<int16_t>(ilev1 / 10);
  *levcode2 = static_cast<int16_t>(distance < 0 ? -magnitude : magnitude);
  return true;
}

double WLVAC(int32_t iwl) { return portableExp(static_cast<double>(iwl) * WLCODESTEP); }

bool wavelengthCode(double wl, int32_t* code) {
  // For wl of 1 nm or more, adding 0.5 makes the truncation round to the nearest code.
  return truncateToInt32(portableLog(wl) / WLCODESTEP + 0.5, code);
}

}  // namespace tio
