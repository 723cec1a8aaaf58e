#pragma once
// Level tables, unit 48: one sequential record whose data is three tables
// back to back, little-endian, first index fastest:
//   ETIO     float64  269300 levels x 5 isotope slots   10,772,000 bytes
//   XJTIO    float32  269300 levels (shared by slots)    1,077,200 bytes
//   STATETIO 8 bytes  269300 levels x 5 isotope slots   10,772,000 bytes
// Element (L, S) of ETIO and STATETIO is number (S - 1) * 269300 + (L - 1).

#include <cstddef>
#include <cstdint>

#include "records/fieldtable.h"

namespace tio {

inline constexpr int NLEVELS = 269300;
inline constexpr int NISOSLOTS = 5;
inline constexpr size_t LEVEL_LABEL_LENGTH = 8;
inline constexpr size_t ETIO_BYTES = sizeof(double) * NLEVELS * NISOSLOTS;
inline constexpr size_t XJTIO_BYTES = sizeof(float) * NLEVELS;
inline constexpr size_t STATETIO_BYTES = LEVEL_LABEL_LENGTH * NLEVELS * NISOSLOTS;
inline constexpr size_t LEVEL_TABLES_LENGTH = ETIO_BYTES + XJTIO_BYTES + STATETIO_BYTES;
inline constexpr size_t LEVEL_OFFSET_ETIO = 0;
inline constexpr size_t LEVEL_OFFSET_XJTIO = ETIO_BYTES;
inline constexpr size_t LEVEL_OFFSET_STATETIO = ETIO_BYTES + XJTIO_BYTES;
inline constexpr size_t LEVEL_ENTRIES = static_cast<size_t>(NLEVELS) * NISOSLOTS;

// The record's three tables as fields, each one array.
inline constexpr RecordField LEVEL_TABLES_FIELDS[] = {
    float64Field("ETIO", LEVEL_OFFSET_ETIO, "cm⁻¹").times(LEVEL_ENTRIES),
    float32Field("XJTIO", LEVEL_OFFSET_XJTIO).times(static_cast<size_t>(NLEVELS)),
    bytesField("STATETIO", LEVEL_OFFSET_STATETIO, LEVEL_LABEL_LENGTH).times(LEVEL_ENTRIES),
};
static_assert(coversRecord(LEVEL_TABLES_FIELDS, LEVEL_TABLES_LENGTH));

// The three tables of one run, as the record holds them. A run that writes
// full records owns one (units/leveltablememory.h), loads it once and then
// only reads it.
struct LevelTables {
  double ETIO[NISOSLOTS][NLEVELS];
  float XJTIO[NLEVELS];
  unsigned char STATETIO[NISOSLOTS][NLEVELS][LEVEL_LABEL_LENGTH];
};

inline bool isValidLevelIndex(int32_t level) { return level >= 1 && level <= NLEVELS; }

// Lookups for L in 1..269300 and S in 1..5 (the caller checks).
inline double ETIO(const LevelTables& tables, int32_t level, int slot) { return tables.ETIO[slot - 1][level - 1]; }
inline float XJTIO(const LevelTables& tables, int32_t level) { return tables.XJTIO[level - 1]; }
inline const unsigned char* STATETIO(const LevelTables& tables, int32_t level, int slot) {
  return tables.STATETIO[slot - 1][level - 1];
}

}  // namespace tio
