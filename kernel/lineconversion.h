#pragma once
// Converting one packed record: a pure function of the record, the run's
// settings (its level tables among them) and the read-only start-up tables. Every value of both records is
// computed here, the table lookups of the full record too; the record
// modules only place them. The conversion ring, the tests and the fuzz
// targets all call it directly.
//
// Per-line quantities, double precision unless marked:
//   WLVAC   exp(IWL * WLCODESTEP), nm
//   WLAIR   WLVAC + AIRSHIFT of the nearest 0.1 nm grid point (single, widened)
//   WLSYN   WLVAC when IFVAC = 1, else WLAIR
//   FREQ    2.9979246e17 / WLSYN, rounded to single; FREQ4PI = FREQ * 12.5664 (single)
//   IGRID   trunc(ln(WLSYN) / RATIOLG + 0.5) - IGRIDBEG + 1, int32
//   strength ((TABLOG(LOGCODE2) * 0.01502) / FREQ) * XISO(ISOSLOT), single, in that order
//   widths  TABLOG(LOGCODE3), TABLOG(1), TABLOG(9384), each / FREQ4PI, single
// and for the full record (FullOutput::On), looked up as stored:
//   ETIO, STATETIO of ILEV1 and ILEV2 in ISOSLOT; XJTIO of both; TABLOG of
//   LOGCODE1 and LOGCODE2; log gf and log width, the exponents of LOGCODE2
//   and LOGCODE3; X2ISO and LABELISO of ISOSLOT.

#include <cstdint>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "kernel/lineconversiongrid.h"
#include "kernel/placedwavelength.h"

namespace tio {

// What the conversion of a line needs of the control record and the window.
struct LineSettings {
  int32_t IFVAC;     // 1: vacuum placement; else air
  FullOutput fullOutput;  // On: full records too, whose level indices must index the tables
  double RATIOLG;    // grid step
  int32_t IGRIDBEG;  // first grid point of the window
  int32_t IWLEND;    // window end as a line-list code
  const LevelTables* levels;  // with full records: the run's loaded tables, read by every one of them
};

// A line's wavelengths: WLVAC and WLAIR (for the full record), FREQ, and a
// bracket of ln(WLSYN) for its grid position (kernel/lineconversiongrid.h).
struct Wavelengths {
  double wlvac;  // NaN from compactWavelengthsOf
  double wlair;  // NaN from compactWavelengthsOf
  float freq;
  LogBracket lnsyn;
};

// The exponential of a line (and, rarely, its logarithm): the long chains of
// its conversion, computed apart so that a batch of lines can overlap them.
Wavelengths wavelengthsOf(int32_t iwl, int32_t ifvac);

// The code whose exponential was computed last, and its WLVAC: the
// wavelengths of codes near it follow from it by a short series.
struct WavelengthAnchor {
  double exponent = 0;
  double wlvac = 0;
  bool known = false;
};

// What a compact record needs of a line's wavelengths, FREQ and the bracket
// of ln(WLSYN), exactly what wavelengthsOf gives them: WLVAC is bracketed
// from `anchor` when the code lies near it, and the exponential computed
// (and made the anchor) only when the bracket leaves the air shift or FREQ
// open, or the code lies far from the anchor.
Wavelengths compactWavelengthsOf(int32_t iwl, int32_t ifvac, WavelengthAnchor& anchor);

enum class LineOutcome : uint8_t {
  Converted,     // compact (and full) record fields are set
  BeyondWindow,  // IWL > IWLEND: the loop stops here
  Skipped,       // a code indexes outside the tables: see rejection
};

// Why a record cannot be converted: the field, its value, the valid range.
struct Rejection {
  const char* field;
  int64_t value;
  const char* range;
};

struct ConvertedLine {
  LineOutcome outcome;
  Rejection rejection;  // when skipped
  CompactLine compact;  // when converted
  FullLine full;        // when converted with full records
};

// Converts a decoded packed record, its wavelengths already computed by
// wavelengthsOf(IWL, IFVAC).
ConvertedLine convertLine(const PackedLine& line, const LineSettings& settings, const Wavelengths& wavelengths);
// The same for the 16-byte packed record at `packed`, computing the
// wavelengths itself.
ConvertedLine convertPackedLine(const unsigned char* packed, const LineSettings& settings);

}  // namespace tio
