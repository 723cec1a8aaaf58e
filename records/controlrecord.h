#pragma once
// Synthesis control record: the one record of unit 93, 2848 data bytes,
// fields back to back, little-endian, at the offsets below. Read once at the
// start; rewritten at the end with NLINES raised, every other byte as read.

#include <cstddef>
#include <cstdint>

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

// The fields, as read. NLINES is the only one the run changes.
extern int32_t NLINES;
extern int32_t LENGTH;
extern int32_t IFVAC;   // 1: place lines at vacuum wavelengths; else air
extern int32_t IFNLTE;
extern int32_t N19;
extern float TURBV;
extern int32_t IFPRED;
extern double WLBEG;    // window start, nm
extern double WLEND;    // window end, nm
extern double RESOLU;
extern double RATIO;
extern double RATIOLG;  // natural-log step of the synthesis grid
extern float CUTOFF;
extern int32_t LINOUT;  // >= 0: also write full line records

// The record as read, byte for byte; the rewrite sends it back with only
// NLINES changed, so carried-through fields keep every bit (NaN payloads too).
extern unsigned char CONTROL_RECORD[CONTROL_RECORD_LENGTH];

// Reads the first record of unit 93 (connecting it) into the fields.
void readControlRecord();

// Stops with 65 when the window or grid step cannot be computed with:
// WLBEG, WLEND, RATIOLG not finite and > 0, or a grid index of either window
// end (plus one) outside int32.
void checkControlRecord();

// Rewinds unit 93 and writes the record with the current NLINES; the file
// then holds exactly that record.
void rewriteControlRecord();

}  // namespace tio
