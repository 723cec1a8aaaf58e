// Fuzz target: the control record checks and the grid and code conversions
// on arbitrary 2848-byte control records.
//
// Input: the 2848 data bytes of a control record (shorter inputs are padded
// with zero bytes, longer ones cut). The record is framed into unit 93's file
// and read; the window and grid checks either refuse it with failure 65, for
// a reason that holds, or let it through, and then the grid index of the
// window start and the line-list codes of both window ends must come out
// without any conversion leaving int32. Finally the record is rewritten with
// a new NLINES: the file must then hold exactly the one record, every byte
// as read except NLINES.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzzfiles.h"
#include "records/littleendian.h"
#include "records/records.h"
#include "units/controlfile.h"
#include "units/failure.h"
#include "units/unitopen.h"

namespace {

bool positiveAndFinite(double x) { return std::isfinite(x) && x > 0.0; }

// An oracle of its own: the platform's logarithm.
bool gridIndexFitsByPlatformLog(double wl, double ratiolg) {
  const double x = std::log(wl) / ratiolg;
  return x > -2147483649.0 && x + 1.0 < 2147483648.0;
}

// Whether the checks had a reason to refuse the record.
bool deservesRefusal(const tio::ControlRecord& c) {
  if (!positiveAndFinite(c.WLBEG) || !positiveAndFinite(c.WLEND) || !positiveAndFinite(c.RATIOLG)) return true;
  return !gridIndexFitsByPlatformLog(c.WLBEG, c.RATIOLG) || !gridIndexFitsByPlatformLog(c.WLEND, c.RATIOLG);
}

void checkConversions(const tio::ControlRecord& c) {
  using namespace tio;
  const double WLBEG = c.WLBEG;
  const double WLEND = c.WLEND;
  const double RATIOLG = c.RATIOLG;
  const int32_t igridbeg = firstGridIndex(WLBEG, RATIOLG);
  // The first grid point at or above WLBEG lies one step at most above the
  // truncated index.
  const double x = std::trunc(std::log(WLBEG) / RATIOLG);
  if (igridbeg != x && igridbeg != x + 1.0) fuzz::invariantBroken("IGRIDBEG is not trunc(x) or trunc(x) + 1");
  int32_t code = 0;
  if (!wavelengthCode(WLBEG, &code)) fuzz::invariantBroken("the code of WLBEG left int32");
  if (!wavelengthCode(WLEND, &code)) fuzz::invariantBroken("the code of WLEND left int32");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tio;
  unsigned char record[CONTROL_RECORD_LENGTH] = {};
  std::memcpy(record, input, size < sizeof record ? size : sizeof record);

  static const std::string path = fuzz::scratchFile("fort.93");
  const fuzz::Bytes file = fuzz::framed(record, sizeof record);
  fuzz::replaceFile(path, file.data(), file.size());

  int32_t nlines = 0;
  try {
    UnitFile controlFile = openUnitAt(fuzz::systemDoor(), UNIT_CONTROL, path, {});
    const ControlRecord control = readControlRecord(controlFile);
    bool refused = false;
    try {
      checkControlRecord(control);
    } catch (const UnitFailure& stop) {
      if (stop.number != FAIL_BAD_CONTROL_RECORD) fuzz::invariantBroken("checks stopped with another failure");
      refused = true;
    }
    if (refused != deservesRefusal(control)) fuzz::invariantBroken("checks refused a good record or let a bad one through");
    if (!refused) checkConversions(control);

    nlines = static_cast<int32_t>(static_cast<uint32_t>(control.NLINES) + 250u);
    rewriteControlRecord(controlFile, withNlines(control, nlines));
    controlFile.close();
  } catch (const UnitFailure&) {
    fuzz::invariantBroken("a well-framed control record could not be read or rewritten");
  }
  storeI32(record + OFFSET_NLINES, nlines);
  const fuzz::Bytes expected = fuzz::framed(record, sizeof record);
  if (fuzz::readWholeFile(path) != expected) fuzz::invariantBroken("the rewrite changed more than NLINES");
  return 0;
}
