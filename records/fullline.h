#pragma once
// Full line record, appended to unit 14 when LINOUT >= 0: 224 bytes (the
// pipeline calls the buffer LINDAT). Offsets and what each field holds
// (start: the same in every record; line, full: the line's; never: zero):
//     0 f64 WLAIR (line)            8 f64 ETIO(ILEV1) (full)   16 f64 ETIO(ILEV2) (full)
//    24 8B STATETIO(ILEV1) (full)  32 8 blanks (start)         40 8B STATETIO(ILEV2) (full)
//    48 8B LABELISO (start blanks, full)                       56 32 blanks (start)
//    88 f64 WLSYN (line; also the last reported wavelength)    96..111 zero (never)
//   112 i32 366 (line)            116..127 zero (never)        128 "BRAX" (start)
//   132 i32 0, 136 i32 0, 140 i32 16, 144 f32 0.0 (start)      148 i32 MASSNO (line)
//   152 f32 X2ISO (line)          156 f32 log gf (full)        160 f32 XJTIO(ILEV1) (full)
//   164 f32 XJTIO(ILEV2) (full)   168 f32 822.0 (start)        172 f32 TABLOG(LOGCODE1) (line)
//   176 f32 TABLOG(LOGCODE2) (full) 180 f32 -9.99 (full)       184 f32 log width (full)
//   188 f32 -7.0 (full)           192 6 x f32 0.0, 216 i32 0 (start)   220 i32 0 (never)

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records/littleendian.h"

#include "records/fieldtable.h"

namespace tio {

inline constexpr size_t FULL_LINE_LENGTH = 224;

inline constexpr size_t FULL_OFFSET_WLAIR = 0;
inline constexpr size_t FULL_OFFSET_ENERGY1 = 8;
inline constexpr size_t FULL_OFFSET_ENERGY2 = 16;
inline constexpr size_t FULL_OFFSET_LABEL1 = 24;
inline constexpr size_t FULL_OFFSET_BLANKS8 = 32;
inline constexpr size_t FULL_OFFSET_LABEL2 = 40;
inline constexpr size_t FULL_OFFSET_ISOTOPE_LABEL = 48;
inline constexpr size_t FULL_OFFSET_BLANKS32 = 56;
inline constexpr size_t FULL_OFFSET_WLSYN = 88;
inline constexpr size_t FULL_OFFSET_ZERO96 = 96;
inline constexpr size_t FULL_OFFSET_ZERO104 = 104;
inline constexpr size_t FULL_OFFSET_MOLECULE = 112;
inline constexpr size_t FULL_OFFSET_ZEROS116 = 116;
inline constexpr size_t FULL_ZEROS116_COUNT = 3;
inline constexpr size_t FULL_OFFSET_BRAX = 128;
inline constexpr size_t FULL_OFFSET_ZERO132 = 132;
inline constexpr size_t FULL_OFFSET_ZERO136 = 136;
inline constexpr size_t FULL_OFFSET_SIXTEEN = 140;
inline constexpr size_t FULL_OFFSET_ZERO144 = 144;
inline constexpr size_t FULL_OFFSET_MASSNO = 148;
inline constexpr size_t FULL_OFFSET_X2ISO = 152;
inline constexpr size_t FULL_OFFSET_LOGGF = 156;
inline constexpr size_t FULL_OFFSET_J1 = 160;
inline constexpr size_t FULL_OFFSET_J2 = 164;
inline constexpr size_t FULL_OFFSET_822 = 168;
inline constexpr size_t FULL_OFFSET_LOGCODE1_VALUE = 172;
inline constexpr size_t FULL_OFFSET_LOGCODE2_VALUE = 176;
inline constexpr size_t FULL_OFFSET_MINUS_999 = 180;
inline constexpr size_t FULL_OFFSET_LOGWIDTH = 184;
inline constexpr size_t FULL_OFFSET_MINUS_7 = 188;
inline constexpr size_t FULL_OFFSET_ZEROS192 = 192;
inline constexpr size_t FULL_ZEROS192_COUNT = 6;
inline constexpr size_t FULL_OFFSET_ZERO216 = 216;
inline constexpr size_t FULL_OFFSET_ZERO220 = 220;
inline constexpr size_t FULL_BLANKS8_LENGTH = 8;
inline constexpr size_t FULL_BLANKS32_LENGTH = 32;
inline constexpr size_t FULL_BRAX_LENGTH = 4;
inline constexpr size_t ISOTOPE_LABEL_LENGTH = 8;
// A level's state label as the record holds it (the level tables' STATETIO).
inline constexpr size_t FULL_LEVEL_LABEL_LENGTH = 8;

// The record's fields by the names tiodump prints.
inline constexpr RecordField FULL_LINE_FIELDS[] = {
    float64Field("WLAIR", FULL_OFFSET_WLAIR, "nm"),
    float64Field("ENERGY1", FULL_OFFSET_ENERGY1, "cm⁻¹"),
    float64Field("ENERGY2", FULL_OFFSET_ENERGY2, "cm⁻¹"),
    bytesField("LABEL1", FULL_OFFSET_LABEL1, FULL_LEVEL_LABEL_LENGTH),
    bytesField("BLANKS8", FULL_OFFSET_BLANKS8, FULL_BLANKS8_LENGTH),
    bytesField("LABEL2", FULL_OFFSET_LABEL2, FULL_LEVEL_LABEL_LENGTH),
    bytesField("ISOTOPE_LABEL", FULL_OFFSET_ISOTOPE_LABEL, ISOTOPE_LABEL_LENGTH),
    bytesField("BLANKS32", FULL_OFFSET_BLANKS32, FULL_BLANKS32_LENGTH),
    float64Field("WLSYN", FULL_OFFSET_WLSYN, "nm"),
    float64Field("ZERO96", FULL_OFFSET_ZERO96),
    float64Field("ZERO104", FULL_OFFSET_ZERO104),
    int32Field("MOLECULE", FULL_OFFSET_MOLECULE),
    int32Field("ZEROS116", FULL_OFFSET_ZEROS116).times(FULL_ZEROS116_COUNT),
    bytesField("BRAX", FULL_OFFSET_BRAX, FULL_BRAX_LENGTH),
    int32Field("ZERO132", FULL_OFFSET_ZERO132),
    int32Field("ZERO136", FULL_OFFSET_ZERO136),
    int32Field("SIXTEEN", FULL_OFFSET_SIXTEEN),
    float32Field("ZERO144", FULL_OFFSET_ZERO144),
    int32Field("MASSNO", FULL_OFFSET_MASSNO),
    float32Field("X2ISO", FULL_OFFSET_X2ISO),
    float32Field("LOGGF", FULL_OFFSET_LOGGF),
    float32Field("J1", FULL_OFFSET_J1),
    float32Field("J2", FULL_OFFSET_J2),
    float32Field("F822", FULL_OFFSET_822),
    float32Field("TABLOG1", FULL_OFFSET_LOGCODE1_VALUE, "cm⁻¹"),
    float32Field("TABLOG2", FULL_OFFSET_LOGCODE2_VALUE),
    float32Field("MINUS_999", FULL_OFFSET_MINUS_999),
    float32Field("LOGWIDTH", FULL_OFFSET_LOGWIDTH),
    float32Field("MINUS_7", FULL_OFFSET_MINUS_7),
    float32Field("ZEROS192", FULL_OFFSET_ZEROS192).times(FULL_ZEROS192_COUNT),
    int32Field("ZERO216", FULL_OFFSET_ZERO216),
    int32Field("ZERO220", FULL_OFFSET_ZERO220),
};
static_assert(coversRecord(FULL_LINE_FIELDS, FULL_LINE_LENGTH));

// Eight-character isotope labels of slots 1..5: two digits, six blanks.
inline constexpr char LABELISO[5][ISOTOPE_LABEL_LENGTH + 1] = {
    "46      ", "47      ", "48      ", "49      ", "50      "};
// Decimal logarithms of the isotopic fractions of slots 1..5.
inline constexpr float X2ISO[5] = {-1.101f, -1.138f, -0.131f, -1.259f, -1.272f};

// The values of a full record beyond its start fields, each as it is
// stored. The conversion of a line computes them all (kernel/lineconversion.h);
// the encoder only places them.
struct FullLine {
  double WLAIR;                                        // nm
  double WLSYN;                                        // nm: the wavelength the line is placed at
  double energy1;                                      // ETIO(ILEV1, ISOSLOT)
  double energy2;                                      // ETIO(ILEV2, ISOSLOT)
  unsigned char label1[FULL_LEVEL_LABEL_LENGTH];            // STATETIO(ILEV1, ISOSLOT)
  unsigned char label2[FULL_LEVEL_LABEL_LENGTH];            // STATETIO(ILEV2, ISOSLOT)
  unsigned char isotopeLabel[ISOTOPE_LABEL_LENGTH];    // LABELISO(ISOSLOT)
  int32_t MASSNO;                                      // 46..50
  float x2iso;                                         // X2ISO(ISOSLOT)
  float loggf;                                         // exponent of LOGCODE2
  float j1;                                            // XJTIO(ILEV1)
  float j2;                                            // XJTIO(ILEV2)
  float logcode1Value;                                 // TABLOG(LOGCODE1)
  float logcode2Value;                                 // TABLOG(LOGCODE2)
  float logwidth;                                      // exponent of LOGCODE3
};

namespace fullline {

// The start fields of every record as their bytes (the molecule's code at
// 112 among them); the other bytes are the line's.
extern const std::array<unsigned char, FULL_LINE_LENGTH> START_FIELDS;

// The stretches of the record that only the start fields fill: copied
// from them, the line's fields between them stored one by one.
inline constexpr size_t START_STRETCH96 = FULL_OFFSET_MASSNO - FULL_OFFSET_ZERO96;  // 96..147
inline constexpr size_t START_STRETCH192 = FULL_LINE_LENGTH - FULL_OFFSET_ZEROS192;  // 192..223

}  // namespace fullline

// The record's 224 data bytes: the start fields, then the line's values,
// every byte stored once. Inline: the conversion runs it once a line, and a
// call would cost it the values' way through memory.
inline void encodeFullLine(const FullLine& line, unsigned char* r) {
  using namespace fullline;
  storeF64(r + FULL_OFFSET_WLAIR, line.WLAIR);
  storeF64(r + FULL_OFFSET_ENERGY1, line.energy1);
  storeF64(r + FULL_OFFSET_ENERGY2, line.energy2);
  std::memcpy(r + FULL_OFFSET_LABEL1, line.label1, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(r + FULL_OFFSET_BLANKS8, START_FIELDS.data() + FULL_OFFSET_BLANKS8, FULL_BLANKS8_LENGTH);
  std::memcpy(r + FULL_OFFSET_LABEL2, line.label2, FULL_LEVEL_LABEL_LENGTH);
  std::memcpy(r + FULL_OFFSET_ISOTOPE_LABEL, line.isotopeLabel, ISOTOPE_LABEL_LENGTH);
  std::memcpy(r + FULL_OFFSET_BLANKS32, START_FIELDS.data() + FULL_OFFSET_BLANKS32, FULL_BLANKS32_LENGTH);
  storeF64(r + FULL_OFFSET_WLSYN, line.WLSYN);
  std::memcpy(r + FULL_OFFSET_ZERO96, START_FIELDS.data() + FULL_OFFSET_ZERO96, START_STRETCH96);
  storeI32(r + FULL_OFFSET_MASSNO, line.MASSNO);
  storeF32(r + FULL_OFFSET_X2ISO, line.x2iso);
  storeF32(r + FULL_OFFSET_LOGGF, line.loggf);
  storeF32(r + FULL_OFFSET_J1, line.j1);
  storeF32(r + FULL_OFFSET_J2, line.j2);
  std::memcpy(r + FULL_OFFSET_822, START_FIELDS.data() + FULL_OFFSET_822, 4);
  storeF32(r + FULL_OFFSET_LOGCODE1_VALUE, line.logcode1Value);
  storeF32(r + FULL_OFFSET_LOGCODE2_VALUE, line.logcode2Value);
  std::memcpy(r + FULL_OFFSET_MINUS_999, START_FIELDS.data() + FULL_OFFSET_MINUS_999, 4);
  storeF32(r + FULL_OFFSET_LOGWIDTH, line.logwidth);
  std::memcpy(r + FULL_OFFSET_MINUS_7, START_FIELDS.data() + FULL_OFFSET_MINUS_7, 4);
  std::memcpy(r + FULL_OFFSET_ZEROS192, START_FIELDS.data() + FULL_OFFSET_ZEROS192, START_STRETCH192);
}

}  // namespace tio
