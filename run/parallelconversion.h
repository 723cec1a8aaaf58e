#pragma once
// Converting many lines at once. The conversion of a line is a pure function
// (run/lineconversion.h), so the calling thread queues batches of the line
// list's records in a ring and a few worker threads convert them ahead of
// it, in chunks taken in queue order, while the calling thread hands the
// oldest converted batch's records to the line writer in order. Neither
// side waits in the steady state: the workers sleep only when every queued
// batch is taken, the calling thread only when the oldest batch is not done,
// and then it converts that batch's chunks nobody has taken yet itself.
// Every file operation stays on the calling thread, in program order, and
// every byte is what converting line by line gives. Worker threads never
// receive signals and touch no file.
//
// A small batch (record by record, one record) is converted on the calling
// thread as it is queued; no thread is started before a batch is worth it.

#include <cstdint>

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/recordframe.h"
#include "run/lineconversion.h"

namespace tio {

// Records converted per batch at the most.
inline constexpr int64_t CONVERSION_BATCH = 8192;

inline constexpr size_t FRAMED_COMPACT_LENGTH = framedLength(COMPACT_LINE_LENGTH);
inline constexpr size_t FRAMED_FULL_LENGTH = framedLength(FULL_LINE_LENGTH);

// A converted batch, record i of it at index i. The framed records lie back
// to back, so a run of converted lines can be written from where it is.
struct ConvertedBatch {
  const unsigned char* packed;  // the records as queued
  int64_t count;
  int64_t available;            // records readable from packed on (count and the rest of their span)
  int64_t first;                // the line list's record number of record 0
  const LineOutcome* outcomes;
  const int32_t* codes;                                 // IWL of each record, as decoded
  const double* wlsyn;                                  // when converted: the wavelength the report follows
  const unsigned char (*compact)[FRAMED_COMPACT_LENGTH];  // when converted
  const unsigned char (*full)[FRAMED_FULL_LENGTH];        // when converted and LINOUT >= 0
  const Rejection* rejections;                          // when skipped
};

// Whether another batch may be queued.
bool conversionRingHasRoom();
// The record number of the oldest queued batch's first record; INT64_MAX
// when none is queued.
int64_t oldestQueuedRecord();

// Queues records packed[0 .. count) (count <= CONVERSION_BATCH), records
// first .. of the line list, packed[0 .. available) readable; the packed
// bytes must stay in place until the batch is released or the ring is
// emptied. A batch may run past the window: each outcome says where its
// line lies. The ring must have room.
void queueConversion(const unsigned char* packed, int64_t count, int64_t available, int64_t first,
                     const LineSettings& settings);

// The oldest queued batch, converted (waiting for it if need be). Valid
// until releaseOldestConversion.
ConvertedBatch oldestConversion();
void releaseOldestConversion();

// Drops every queued batch once no worker is converting any of them: after
// it the packed bytes may be read over. For a span that ends early.
void emptyConversionRing();

}  // namespace tio
