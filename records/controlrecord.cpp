/*
 * Decodes the fields of a control record beside a full copy of its bytes, so that a new line count
 * can be patched into that copy for the rewrite.
 */
#include "records/controlrecord.h"

#include <cstring>

#include "records/littleendian.h"

namespace tio {

ControlRecord decodeControlRecord(const unsigned char* data) {
  ControlRecord control;
  // Copies all 2848 bytes, so data must hold a whole record.
  std::memcpy(control.bytes, data, CONTROL_RECORD_LENGTH);
  control.NLINES = loadI32(data + OFFSET_NLINES);
  control.IFVAC = loadI32(data + OFFSET_IFVAC);
  control.WLBEG = loadF64(data + OFFSET_WLBEG);
  control.WLEND = loadF64(data + OFFSET_WLEND);
  control.RATIOLG = loadF64(data + OFFSET_RATIOLG);
  control.LINOUT = loadI32(data + OFFSET_LINOUT);
  return control;
}

ControlRecord withNlines(const ControlRecord& control, int32_t nlines) {
  ControlRecord counted = control;
  counted.NLINES = nlines;
  // Without this store the rewritten bytes would still carry the old count.
  storeI32(counted.bytes + OFFSET_NLINES, nlines);
  return counted;
}

FullOutput fullOutputOf(const ControlRecord& control) {
  return control.LINOUT >= 0 ? FullOutput::On : FullOutput::Off;
}

}  // namespace tio
