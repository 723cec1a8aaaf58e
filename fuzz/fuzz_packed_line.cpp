// Fuzz target: decoding and conversion of arbitrary 16-byte packed records,
// with LINOUT -1 and 0.
//
// Input: the 16 bytes of a packed record, then optionally one byte whose low
// bit sets IFVAC = 1 and whose next bit puts the window's end just below the
// record. The record goes through the conversion loop's step twice, once per
// LINOUT setting, with units 12 and 14 on scratch files. Each time it must
// either be skipped (nothing written, no counter moved) or be converted into
// exactly one whole compact record (and one whole full record with LINOUT 0),
// counted once in NLINES; the compact record must not depend on LINOUT, and
// the full record's never-set bytes stay zero.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzzfiles.h"
#include "records/littleendian.h"
#include "records/records.h"
#include "run/run.h"
#include "tables/tables.h"

namespace {

constexpr size_t COMPACT_FRAME = tio::COMPACT_LINE_LENGTH + 2 * tio::FRAME_COUNT_LENGTH;
constexpr size_t FULL_FRAME = tio::FULL_LINE_LENGTH + 2 * tio::FRAME_COUNT_LENGTH;

struct Outcome {
  bool beyondWindow;
  fuzz::Bytes compact;  // unit 12's file afterwards
  fuzz::Bytes full;     // unit 14's file afterwards
};

const std::string& compactPath() {
  static const std::string path = fuzz::scratchFile("fort.12");
  return path;
}
const std::string& fullPath() {
  static const std::string path = fuzz::scratchFile("fort.14");
  return path;
}

void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  tio::buildLookupTables();
  fuzz::pointUnitAt(tio::UNIT_COMPACT_LINES, compactPath());
  fuzz::pointUnitAt(tio::UNIT_FULL_LINES, fullPath());
  tio::WLBEG = 499.0;
  tio::RATIOLG = std::log(1.0 + 1.0 / 500000.0);
  tio::IGRIDBEG = tio::firstGridIndex(tio::WLBEG, tio::RATIOLG);
}

Outcome convertOnce(const unsigned char* packed, int32_t linout, int32_t ifvac, int32_t iwlend) {
  using namespace tio;
  fuzz::replaceFile(compactPath(), nullptr, 0);
  fuzz::replaceFile(fullPath(), nullptr, 0);
  connectUnit(UNIT_COMPACT_LINES);
  connectUnit(UNIT_FULL_LINES);
  initFullLineRecord();
  LINOUT = linout;
  IFVAC = ifvac;
  IWLEND = iwlend;
  NLINES = 0;
  NCONV = 0;
  NFULL = 0;
  std::memcpy(IIIIIII, packed, PACKED_LINE_LENGTH);

  Outcome outcome{};
  try {
    outcome.beyondWindow = !convertPackedLine(1);
  } catch (const UnitFailure&) {
    fuzz::invariantBroken("converting one record to scratch files stopped the run");
  }
  closeAllUnitsAfterFailure();
  outcome.compact = fuzz::readWholeFile(compactPath());
  outcome.full = fuzz::readWholeFile(fullPath());

  const bool converted = !outcome.compact.empty();
  if (NLINES != (converted ? 1 : 0) || NCONV != NLINES) fuzz::invariantBroken("counters do not match unit 12");
  if (converted && outcome.beyondWindow) fuzz::invariantBroken("a record beyond the window was converted");
  if (converted && outcome.compact.size() != COMPACT_FRAME) fuzz::invariantBroken("unit 12 holds a broken record");
  if (converted && loadI32(outcome.compact.data()) != static_cast<int32_t>(COMPACT_LINE_LENGTH)) {
    fuzz::invariantBroken("compact record framed with a wrong count");
  }
  const size_t fullExpected = converted && linout >= 0 ? FULL_FRAME : 0;
  if (outcome.full.size() != fullExpected || NFULL != (fullExpected != 0 ? 1 : 0)) {
    fuzz::invariantBroken("unit 14 does not match LINOUT and the compact record");
  }
  return outcome;
}

bool allZero(const fuzz::Bytes& bytes, size_t from, size_t length) {
  for (size_t i = from; i < from + length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tio;
  if (size < PACKED_LINE_LENGTH) return 0;
  setUpOnce();
  const uint8_t flags = size > PACKED_LINE_LENGTH ? input[PACKED_LINE_LENGTH] : 0;
  const int32_t ifvac = (flags & 1) != 0 ? 1 : 0;
  const int32_t iwl = loadI32(input + OFFSET_IWL);
  const int32_t iwlend = (flags & 2) != 0 && iwl > INT32_MIN ? iwl - 1 : INT32_MAX;

  const Outcome without = convertOnce(input, -1, ifvac, iwlend);
  const Outcome with = convertOnce(input, 0, ifvac, iwlend);

  if (with.beyondWindow != without.beyondWindow) fuzz::invariantBroken("LINOUT moved the window test");
  // LINOUT only adds the level checks: a record converted with it is
  // converted without it, into the same compact record.
  if (!with.compact.empty() && with.compact != without.compact) {
    fuzz::invariantBroken("the compact record depends on LINOUT");
  }
  if (!with.full.empty()) {
    const size_t data = FRAME_COUNT_LENGTH;
    if (!allZero(with.full, data + 96, 16) || !allZero(with.full, data + 116, 12) || !allZero(with.full, data + 220, 4)) {
      fuzz::invariantBroken("a never-set byte of the full record is not zero");
    }
    const double wlsyn = loadF64(with.full.data() + data + FULL_OFFSET_WLSYN);
    if (!(wlsyn > 0.0) || !std::isfinite(wlsyn)) fuzz::invariantBroken("a converted line has no finite wavelength");
  }
  return 0;
}
