// Fuzz target: the pure conversion of arbitrary 16-byte packed records, with
// LINOUT -1 and 0.
//
// Input: the 16 bytes of a packed record, then optionally one byte whose low
// bit sets IFVAC = 1 and whose next bit puts the window's end just below the
// record. The record is converted twice, once per LINOUT setting. Each time
// it must lie beyond the window, be skipped with a reason, or be converted;
// the compact record must not depend on LINOUT, a record skipped with LINOUT
// -1 must be skipped with LINOUT 0 too, and the full record's never-set
// bytes stay zero with a finite, positive WLSYN.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzzfiles.h"
#include "kernel/lineconversion.h"
#include "records/littleendian.h"
#include "records/records.h"
#include "tables/tables.h"
#include "units/leveltablememory.h"

namespace {

tio::LineSettings settingsOnce() {
  static const tio::LineSettings settings = [] {
    const double wlbeg = 499.0;
    const double ratiolg = std::log(1.0 + 1.0 / 500000.0);
    static const tio::OwnedLevelTables levels = tio::newLevelTables(fuzz::systemDoor());  // all zero
    return tio::LineSettings{0, tio::FullOutput::On, ratiolg, tio::firstGridIndex(wlbeg, ratiolg), INT32_MAX, levels.get()};
  }();
  return settings;
}

bool allZero(const unsigned char* bytes, size_t from, size_t length) {
  for (size_t i = from; i < from + length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void checkFullRecord(const tio::ConvertedLine& line) {
  using namespace tio;
  unsigned char full[FULL_LINE_LENGTH];
  encodeFullLine(line.full, full);
  if (!allZero(full, 96, 16) || !allZero(full, 116, 12) || !allZero(full, 220, 4)) {
    fuzz::invariantBroken("a never-set byte of the full record is not zero");
  }
  const double wlsyn = loadF64(full + FULL_OFFSET_WLSYN);
  if (!(wlsyn > 0.0) || !std::isfinite(wlsyn)) fuzz::invariantBroken("a converted line has no finite wavelength");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tio;
  if (size < PACKED_LINE_LENGTH) return 0;
  LineSettings settings = settingsOnce();
  const uint8_t flags = size > PACKED_LINE_LENGTH ? input[PACKED_LINE_LENGTH] : 0;
  settings.IFVAC = (flags & 1) != 0 ? 1 : 0;
  const int32_t iwl = loadI32(input + OFFSET_IWL);
  settings.IWLEND = (flags & 2) != 0 && iwl > INT32_MIN ? iwl - 1 : INT32_MAX;

  settings.fullOutput = FullOutput::Off;
  const ConvertedLine without = convertPackedLine(input, settings);
  settings.fullOutput = FullOutput::On;
  const ConvertedLine with = convertPackedLine(input, settings);

  if ((with.outcome == LineOutcome::BeyondWindow) != (without.outcome == LineOutcome::BeyondWindow)) {
    fuzz::invariantBroken("LINOUT moved the window test");
  }
  if ((flags & 2) != 0 && with.outcome != LineOutcome::BeyondWindow && iwl > INT32_MIN) {
    fuzz::invariantBroken("a record beyond the window was converted");
  }
  for (const ConvertedLine* line : {&with, &without}) {
    if (line->outcome == LineOutcome::Skipped && line->rejection.field == nullptr) {
      fuzz::invariantBroken("a record was skipped without a reason");
    }
  }
  // LINOUT only adds the level checks: a record converted with it is
  // converted without it, into the same compact record.
  if (with.outcome == LineOutcome::Converted) {
    if (without.outcome != LineOutcome::Converted) fuzz::invariantBroken("LINOUT 0 converted what -1 skipped");
    unsigned char a[COMPACT_LINE_LENGTH];
    unsigned char b[COMPACT_LINE_LENGTH];
    encodeCompactLine(with.compact, a);
    encodeCompactLine(without.compact, b);
    if (std::memcmp(a, b, sizeof a) != 0) fuzz::invariantBroken("the compact record depends on LINOUT");
    checkFullRecord(with);
  }
  return 0;
}
