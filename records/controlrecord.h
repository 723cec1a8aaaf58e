#pragma once
// Synthesis control record: the one record of unit 93, 2848 data bytes,
// fields back to back, little-endian, at the offsets below. Read once at the
// start; rewritten at the end with NLINES raised, every other byte as read.

#include <cstddef>
#include <cstdint>

#include "records/fieldtable.h"

namespace tio {

inline constexpr size_t CONTROL_RECORD_LENGTH = 2848;
inline constexpr size_t OFFSET_NLINES = 0;
inline constexpr size_t OFFSET_LENGTH = 4;
inline constexpr size_t OFFSET_IFVAC = 8;
inline constexpr size_t OFFSET_IFNLTE = 12;
inline constexpr size_t OFFSET_N19 = 16;
inline constexpr size_t OFFSET_TURBV = 20;
inline constexpr size_t OFFSET_DECKJ = 24;
inline constexpr size_t DECKJ_COUNT = 693;  // float32 each, carried as one block
inline constexpr size_t OFFSET_IFPRED = 2796;
inline constexpr size_t OFFSET_WLBEG = 2800;
inline constexpr size_t OFFSET_WLEND = 2808;
inline constexpr size_t OFFSET_RESOLU = 2816;
inline constexpr size_t OFFSET_RATIO = 2824;
inline constexpr size_t OFFSET_RATIOLG = 2832;
inline constexpr size_t OFFSET_CUTOFF = 2840;
inline constexpr size_t OFFSET_LINOUT = 2844;

// The record's fields by the names tiodump prints.
inline constexpr RecordField CONTROL_RECORD_FIELDS[] = {
    int32Field("NLINES", OFFSET_NLINES),
    int32Field("LENGTH", OFFSET_LENGTH),
    int32Field("IFVAC", OFFSET_IFVAC),
    int32Field("IFNLTE", OFFSET_IFNLTE),
    int32Field("N19", OFFSET_N19),
    float32Field("TURBV", OFFSET_TURBV),
    float32Field("DECKJ", OFFSET_DECKJ).times(DECKJ_COUNT),
    int32Field("IFPRED", OFFSET_IFPRED),
    float64Field("WLBEG", OFFSET_WLBEG, "nm"),
    float64Field("WLEND", OFFSET_WLEND, "nm"),
    float64Field("RESOLU", OFFSET_RESOLU),
    float64Field("RATIO", OFFSET_RATIO),
    float64Field("RATIOLG", OFFSET_RATIOLG),
    float32Field("CUTOFF", OFFSET_CUTOFF),
    int32Field("LINOUT", OFFSET_LINOUT),
};
static_assert(coversRecord(CONTROL_RECORD_FIELDS, CONTROL_RECORD_LENGTH));

// The record as read, with the fields this system uses decoded. The others
// are carried through in `bytes`, so the rewrite sends back every bit as it
// was read (NaN payloads too) with only NLINES changed.
// Invariant: NLINES equals the count stored in `bytes`; it is changed only
// through withNlines, which keeps the two in step.
struct ControlRecord {
  unsigned char bytes[CONTROL_RECORD_LENGTH];
  int32_t NLINES;   // compact line records counted in unit 12
  int32_t IFVAC;    // 1: place lines at vacuum wavelengths; else air
  double WLBEG;     // window start, nm
  double WLEND;     // window end, nm
  double RATIOLG;   // natural-log step of the synthesis grid
  int32_t LINOUT;   // >= 0: also write full line records
};

// Decodes the used fields of a record's 2848 data bytes.
ControlRecord decodeControlRecord(const unsigned char* data);

// The same record counting `nlines` compact records: NLINES and its bytes.
ControlRecord withNlines(const ControlRecord& control, int32_t nlines);

// Whether a run writes a full line record to unit 14 beside every compact
// one. LINOUT >= 0 is judged here alone; the driver decides it once and
// hands the value to every step that differs by it.
enum class FullOutput : uint8_t { Off, On };
FullOutput fullOutputOf(const ControlRecord& control);

}  // namespace tio
