#pragma once
// Packed line list, unit 11: direct access, one 16-byte record per line,
// sorted by non-decreasing IWL. Little-endian fields:
//   0 IWL int32 | 4 ISOCODE int16 | 6 LOGCODE1 uint16 | 8 LOGCODE2 int16 |
//   10 LOGCODE3 int16 | 12 LEVCODE1 int16 | 14 LEVCODE2 int16

#include <cstddef>
#include <cstdint>

#include "records/fieldtable.h"
#include "records/littleendian.h"

namespace tio {

inline constexpr size_t PACKED_LINE_LENGTH = 16;
inline constexpr size_t OFFSET_IWL = 0;
inline constexpr size_t OFFSET_ISOCODE = 4;
inline constexpr size_t OFFSET_LOGCODE1 = 6;
inline constexpr size_t OFFSET_LOGCODE2 = 8;
inline constexpr size_t OFFSET_LOGCODE3 = 10;
inline constexpr size_t OFFSET_LEVCODE1 = 12;
inline constexpr size_t OFFSET_LEVCODE2 = 14;

// The record's fields by the names tiodump prints.
inline constexpr RecordField PACKED_LINE_FIELDS[] = {
    int32Field("IWL", OFFSET_IWL),
    int16Field("ISOCODE", OFFSET_ISOCODE),
    uint16Field("LOGCODE1", OFFSET_LOGCODE1),
    int16Field("LOGCODE2", OFFSET_LOGCODE2),
    int16Field("LOGCODE3", OFFSET_LOGCODE3),
    int16Field("LEVCODE1", OFFSET_LEVCODE1),
    int16Field("LEVCODE2", OFFSET_LEVCODE2),
};
static_assert(coversRecord(PACKED_LINE_FIELDS, PACKED_LINE_LENGTH));
inline constexpr size_t LINE_CODE_LENGTH = 4;

// ln(1 + 1/2000000) in double: consecutive wavelength codes differ by a
// factor 1.0000005.
inline constexpr double WLCODESTEP = 4.999998750699306e-7;

inline constexpr int ISOCODE_FIRST = 8950;  // slot 1, mass 46
inline constexpr int ISOCODE_LAST = 8954;   // slot 5, mass 50
inline constexpr int ISOSLOT_OFFSET = 8949;
inline constexpr int MASSNO_OFFSET = 8904;

// A packed record's fields with their signedness.
struct PackedLine {
  int32_t IWL;
  int16_t ISOCODE;
  uint16_t LOGCODE1;
  int16_t LOGCODE2;
  int16_t LOGCODE3;
  int16_t LEVCODE1;
  int16_t LEVCODE2;
};

// Inline: the conversion decodes every record.
inline PackedLine decodePackedLine(const unsigned char* bytes) {
  return PackedLine{
      loadI32(bytes + OFFSET_IWL),      loadI16(bytes + OFFSET_ISOCODE),
      loadU16(bytes + OFFSET_LOGCODE1), loadI16(bytes + OFFSET_LOGCODE2),
      loadI16(bytes + OFFSET_LOGCODE3), loadI16(bytes + OFFSET_LEVCODE1),
      loadI16(bytes + OFFSET_LEVCODE2),
  };
}
// The inverse: stores the fields into 16 bytes (for tools that write lists).
void encodePackedLine(const PackedLine& line, unsigned char* bytes);

// Decoders. Only the isotope code's absolute value counts.
inline int isotopeMagnitude(int16_t isocode) { return isocode < 0 ? -isocode : isocode; }
inline int ISOSLOT(int16_t isocode) { return isotopeMagnitude(isocode) - ISOSLOT_OFFSET; }
inline int MASSNO(int16_t isocode) { return isotopeMagnitude(isocode) - MASSNO_OFFSET; }
// ILEV1 = 10 * LEVCODE1 + (abs(LEVCODE2) mod 10)
inline int32_t ILEV1(int16_t levcode1, int16_t levcode2) {
  const int32_t distance = levcode2 < 0 ? -static_cast<int32_t>(levcode2) : levcode2;
  return 10 * static_cast<int32_t>(levcode1) + distance % 10;
}
// ILEV2 = ILEV1 + LEVCODE2 / 10, the division truncating toward zero.
inline int32_t ILEV2(int16_t levcode1, int16_t levcode2) {
  return ILEV1(levcode1, levcode2) + levcode2 / 10;
}
// The level codes of a pair of levels: LEVCODE1 = ilev1 / 10, LEVCODE2 =
// the distance ilev2 - ilev1 in its tens and above, ilev1's units digit in
// its units, signed like the distance. False when they do not fit in int16
// (ilev1 outside 0..327679, a distance beyond 3275 either way).
bool encodeLevelCodes(int32_t ilev1, int32_t ilev2, int16_t* levcode1, int16_t* levcode2);
// Vacuum wavelength (nm, double) of a wavelength code: exp(iwl * WLCODESTEP).
double WLVAC(int32_t iwl);

// Line-list code of a wavelength wl (nm): trunc(ln(wl) / WLCODESTEP + 0.5),
// double precision. False when it does not fit in int32.
bool wavelengthCode(double wl, int32_t* code);

inline bool isValidIsotopeCode(int16_t isocode) {
  const int magnitude = isotopeMagnitude(isocode);
  return magnitude >= ISOCODE_FIRST && magnitude <= ISOCODE_LAST;
}

}  // namespace tio
