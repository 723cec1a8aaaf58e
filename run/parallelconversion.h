#pragma once
// Converting many lines at once. The conversion of a line is a pure function
// (run/lineconversion.h), so a large batch of the line list's records is
// converted by a few worker threads, each taking chunks of records in turn,
// while the calling thread hands the previous batch's records to the line
// writer in order (and then joins in on the chunks left). Every file operation stays on the calling thread, in
// program order, and every byte is what converting line by line gives.
// Worker threads never receive signals and touch no file.
//
// A small batch (record by record, one record) is converted on the calling
// thread at once; no thread is started before a batch is worth it.

#include <cstdint>

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/recordframe.h"
#include "run/lineconversion.h"

namespace tio {

// Records converted per batch at the most.
inline constexpr int64_t CONVERSION_BATCH = 8192;

// One converted line as the appending thread needs it, in one cache line:
// where it lies, the wavelength the report follows, and its compact record
// framed. Every slot crosses from a worker's cache to the appending
// thread's, so what is rarely needed lies apart (ConvertedBatch).
struct alignas(64) ConvertedSlot {
  LineOutcome outcome;
  double wlsyn;                                               // when converted
  unsigned char compact[framedLength(COMPACT_LINE_LENGTH)];  // when converted
};

// A converted batch: slot i, and beside it the reason a line was skipped and
// the framed full record of a converted line (with LINOUT >= 0).
struct ConvertedBatch {
  const ConvertedSlot* slots;
  const Rejection* rejections;
  const unsigned char (*full)[framedLength(FULL_LINE_LENGTH)];
};

// Starts converting records packed[0 .. count) (count <= CONVERSION_BATCH);
// the packed bytes must stay in place until finishConversion. A batch may
// run past the window: each slot says where its line lies. A conversion
// still under way is finished first.
void startConversion(const unsigned char* packed, int64_t count, const LineSettings& settings);

// Waits for the batch started last and returns its slots, valid until the
// batch after the next one is started (two batches alternate).
ConvertedBatch finishConversion();

}  // namespace tio
