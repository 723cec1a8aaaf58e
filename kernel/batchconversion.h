#pragma once
// One batch of the line list's records converted into its slots: the pure
// work of the conversion, the same whichever thread does it. Each record is
// decoded once (records/linelist.h), converted by convertLine
// (kernel/lineconversion.h) and its compact and full records placed, framed,
// in the batch's slots (records/compactline.h, records/fullline.h). No
// file, no lock, no thread: the ring (run/conversionring.h) decides who
// converts which records, and when.

#include <cstddef>
#include <cstdint>

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/recordframe.h"
#include "kernel/lineconversion.h"

namespace tio {

// Records converted per batch at the most.
inline constexpr int64_t CONVERSION_BATCH = 8192;

inline constexpr size_t FRAMED_COMPACT_LENGTH = framedLength(COMPACT_LINE_LENGTH);
inline constexpr size_t FRAMED_FULL_LENGTH = framedLength(FULL_LINE_LENGTH);

// What the conversion fills for one batch: record i of the batch at index i
// of every array. A chunk's part of each array starts on a cache line of its
// own (see the ring's chunk), so two threads never write into one line.
struct BatchOutput {
  alignas(64) LineOutcome outcomes[CONVERSION_BATCH];
  alignas(64) int32_t codes[CONVERSION_BATCH];
  alignas(64) unsigned char compact[CONVERSION_BATCH][FRAMED_COMPACT_LENGTH];
  alignas(64) Rejection rejections[CONVERSION_BATCH];  // touched only by skipped lines
};
using FullRecords = unsigned char[CONVERSION_BATCH][FRAMED_FULL_LENGTH];

// The wavelengths of the code met last. They are a function of the code and
// IFVAC alone, and in a dense list most records share their code with the
// record before (86 % of 10^7 lines over 400 nm), so those records take
// them as they are instead of computing the same values again.
// Without full records they are a compact record's (compactWavelengthsOf),
// from the anchor carried here.
// Without full records the values of a compact record that follow from the
// code alone are kept too (CodeValues, kernel/lineconversion.h), so such a
// record computes only its strength and first width; they also depend on
// the grid, so a change of it starts afresh.
struct LastWavelengths {
  int32_t iwl = 0;
  int32_t ifvac = 0;
  FullOutput fullOutput = FullOutput::Off;
  bool known = false;
  Wavelengths wavelengths{};
  WavelengthAnchor anchor{};
  CodeValues codeValues{};
  double ratiolg = 0;
  int32_t igridbeg = 0;
};

// Converts records [first, last) of the batch whose packed records start at
// `packed` into `output` (and `full`, with LINOUT >= 0), every byte what
// converting line by line gives. `previous` holds the wavelengths of the
// code met last before `first`, and goes on to those of the last record.
void convertBatchRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                       BatchOutput& output, FullRecords* full, LastWavelengths& previous);

}  // namespace tio
