// Exhaustive check of the conversion's wavelength fast paths against the
// computation they stand in for, on every wavelength code a run may convert
// (every int32 up to the code of the largest double), in vacuum (IFVAC 1)
// and in air (IFVAC 0):
//
//   the reference   WLVAC = portableExp(IWL * WLCODESTEP), WLAIR = WLVAC +
//                   airShiftOf(WLVAC), ln(WLSYN) = portableLog(WLSYN),
//                   FREQ = float(c / WLSYN), IGRID = gridPosition(ln(WLSYN))
//   with full records (LINOUT >= 0): the bracket of wavelengthsOf
//                   (logBracketOf) holding ln(WLSYN) on every code, and
//                   wavelengthsOf whole, WLVAC, WLAIR and FREQ bit for bit,
//                   on every 16th
//   without (LINOUT < 0): compactWavelengthsOf from anchors at the farthest
//                   codes its series takes on either side (one code further
//                   it must refuse) and at one code between picked by a
//                   hash: FREQ bit for bit, the bracket holding ln(WLSYN),
//                   the WLVAC bracket holding WLVAC and the air shift over
//                   it airShiftOf's, and the anchor left alone exactly when
//                   the exponential was not computed
//
// and, for the bracket of wavelengthsOf and the anchor between, the grid
// position gridPositionIn gives on a grid of 10^-6 against gridPosition of
// the logarithm, and on every 16th code the 32 bytes of the compact record
// convertLine makes against those of the reference (FREQ and IGRID are all
// it takes from the wavelengths). The bracket holding the logarithm makes
// the position the logarithm's on every grid (IGRID never falls as the
// logarithm grows); the grid here checks the steps after it. Beside the
// anchor between, the lanes that compute a compact record's code values
// several codes at once (kernel/lineconversionlanes.h), both the base lanes
// and, where the processor has them, the wide ones, with the code in lane
// code % lanes and its neighbours in the others: every value a lane takes
// must be the scalar path's bit for bit. On every code, in both widths:
// the exponential's lanes (portableExpEach) against portableExp, and the
// full records' lanes (fullCodeValuesOf), the code among its neighbours,
// against wavelengthsFrom and codeValuesOf, in vacuum and in air. Codes whose
// WLVAC is not normal get no bracket and take one anchor; in air above the
// air shift's table, where no anchor is ever taken, the anchor between is
// tried on every 16th code. Prints the largest errors of the brackets'
// estimates against their half-widths, one verdict line, and exits 1 on any
// difference.
//
// Usage: fastpathcheck [threads] [first last]   (default 4 threads, every code
// a run may convert)

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/linelist.h"
#include "records/synthesisgrid.h"
#include "kernel/lineconversion.h"
#include "kernel/lineconversiongrid.h"
#include "kernel/lineconversionlanes.h"
#include "tables/airshift.h"
#include "tables/portablemath.h"
#include "tests/codechunks.h"

namespace {

constexpr int DEFAULT_THREADS = 4;
constexpr int MAX_THREADS = 64;
constexpr int64_t CODES_PER_CHUNK = int64_t{1} << 20;
constexpr size_t SHOWN_CASES = 40;
// The reference's FREQ: 2.9979246e17 nm/s in single precision, widened.
constexpr double LIGHT_SPEED_NM = static_cast<double>(2.9979246e17f);
// The grid of the positions compared: every code's index fits in int32.
constexpr double GRID_STEP = 1e-6;
constexpr int32_t GRID_START = 1;
// The farthest an anchor may lie, in codes: 1953 steps are within 2^-10 of
// the exponent, 1954 beyond it, at every code (checked).
constexpr int32_t ANCHOR_REACH = 1953;
constexpr double UNIT_ROUNDOFF = 0x1p-53;
// wavelengthsOf whole, and the anchors in air above the air shift's table,
// on every 16th code.
constexpr int32_t WHOLE_STRIDE = 16;
// A finding about the WLVAC bracket or the anchor's reach, which do not
// depend on IFVAC.
constexpr int32_t EITHER_IFVAC = -1;
// A packed record with every code valid: the record's other values.
constexpr int16_t SOME_ISOTOPE = 8952;
constexpr uint16_t SOME_LOGCODE1 = 12000;
constexpr int16_t SOME_LOGCODE2 = 20000;
constexpr int16_t SOME_LOGCODE3 = 5000;

enum class Fault {
  FULL_WAVELENGTHS,  // wavelengthsOf's WLVAC or WLAIR not the reference's
  FREQ,
  LOG_BRACKET,
  WLVAC_BRACKET,
  AIR_SHIFT,
  ANCHOR,
  ANCHOR_REACH,
  GRID,
  RECORD,
  LANES,
  EXP_LANES,
  FULL_LANES,
};

struct Finding {
  int64_t code;
  int32_t ifvac;
  int32_t anchorDistance;  // 0 with full records too
  bool full;
  Fault fault;
};

struct Tally {
  uint64_t codes = 0;
  uint64_t fullChecks = 0;
  uint64_t compactChecks = 0;
  uint64_t compactFromAnchor = 0;   // of compactChecks: no exponential computed
  uint64_t logItself = 0;           // brackets that are the logarithm itself
  uint64_t laneChecks = 0;          // codes given to the lanes, each width counted
  uint64_t lanesTaken = 0;          // of laneChecks: taken by the lane
  uint64_t expLaneChecks = 0;       // codes given to the exponential's lanes, each width counted
  uint64_t fullLaneChecks = 0;      // codes given to the full records' lanes, each width and IFVAC counted
  uint64_t fullLanesTaken = 0;      // of fullLaneChecks: taken by the lane
  uint64_t faults = 0;
  double worstLogShare = 0.0;       // |estimate - ln| over the half-width
  double worstWlvacUnits = 0.0;     // |estimate - WLVAC| / WLVAC in units of 2^-53
  std::vector<Finding> cases;

  void add(const Tally& t) {
    codes += t.codes;
    fullChecks += t.fullChecks;
    compactChecks += t.compactChecks;
    compactFromAnchor += t.compactFromAnchor;
    logItself += t.logItself;
    laneChecks += t.laneChecks;
    lanesTaken += t.lanesTaken;
    expLaneChecks += t.expLaneChecks;
    fullLaneChecks += t.fullLaneChecks;
    fullLanesTaken += t.fullLanesTaken;
    faults += t.faults;
    worstLogShare = std::max(worstLogShare, t.worstLogShare);
    worstWlvacUnits = std::max(worstWlvacUnits, t.worstWlvacUnits);
    cases.insert(cases.end(), t.cases.begin(), t.cases.end());
  }
  void fault(const Finding& f) {
    faults += 1;
    if (cases.size() < SHOWN_CASES) cases.push_back(f);
  }
};

// What the conversion computed for a code before its fast paths.
struct Reference {
  int32_t ifvac;
  double wlvac;
  double wlair;
  double lnsyn;
  float freq;
  bool placed;  // gridPosition fits in int32
  int32_t igrid;
  unsigned char record[tio::COMPACT_LINE_LENGTH];
};

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Whether every WLVAC bracket about a code's WLVAC lies above the air
// shift's table, where airShiftOver refuses it.
bool aboveTheTable(double wlvac) { return wlvac > 6000.1; }

tio::PackedLine lineOf(int32_t code) {
  return tio::PackedLine{code, SOME_ISOTOPE, SOME_LOGCODE1, SOME_LOGCODE2, SOME_LOGCODE3, 1, 1};
}

tio::LineSettings settingsOf(int32_t ifvac, tio::FullOutput fullOutput) {
  return tio::LineSettings{ifvac, fullOutput, GRID_STEP, GRID_START, std::numeric_limits<int32_t>::max(), nullptr};
}

// The compact record's 32 bytes for the converted line, zeros when skipped.
void compactRecordOf(const tio::ConvertedLine& line, unsigned char* record) {
  std::memset(record, 0, tio::COMPACT_LINE_LENGTH);
  if (line.outcome == tio::LineOutcome::Converted) tio::encodeCompactLine(line.compact, record);
}

// The reference's compact record: the line converted with ln(WLSYN) itself
// and FREQ of WLSYN, IGRID set from gridPosition as it was.
void referenceRecordOf(int32_t code, int32_t ifvac, Reference& ref) {
  const tio::Wavelengths exact{ref.wlvac, ref.wlair, ref.freq, {ref.lnsyn, ref.lnsyn}};
  tio::ConvertedLine line = tio::convertLine(lineOf(code), settingsOf(ifvac, tio::FullOutput::Off), exact);
  if ((line.outcome == tio::LineOutcome::Converted) != ref.placed) {
    std::memset(ref.record, 0xff, tio::COMPACT_LINE_LENGTH);  // no fast path can match it
    return;
  }
  line.compact.IGRID = ref.igrid;
  compactRecordOf(line, ref.record);
}

Reference referenceOf(int32_t code, int32_t ifvac, double wlvac, double wlair, double lnVacuum) {
  Reference ref{};
  ref.ifvac = ifvac;
  ref.wlvac = wlvac;
  ref.wlair = wlair;
  const double wlsyn = ifvac == 1 ? ref.wlvac : ref.wlair;
  ref.lnsyn = sameBits(wlsyn, wlvac) ? lnVacuum : tio::portableLog(wlsyn);
  ref.freq = static_cast<float>(LIGHT_SPEED_NM / wlsyn);
  ref.placed = tio::gridPosition(ref.lnsyn, GRID_STEP, GRID_START, &ref.igrid);
  if (code % WHOLE_STRIDE == 0) referenceRecordOf(code, ifvac, ref);
  return ref;
}

// How far a fast path's wavelengths are followed: the bracket alone (its
// value's grid position follows from it on every grid), the grid position
// too, or the compact record's bytes as well.
enum class Depth { BRACKET, GRID, RECORD };

// The checks every fast path's wavelengths share: FREQ, the bracket, the
// grid position and the record.
void checkWavelengths(int32_t code, int32_t ifvac, const tio::Wavelengths& w, const Reference& ref, int32_t distance,
                      bool full, Depth depth, Tally& t) {
  const auto fault = [&](Fault f) { t.fault({code, ifvac, distance, full, f}); };
  if (!sameBits(w.freq, ref.freq)) fault(Fault::FREQ);
  const bool holds = w.lnsyn.low <= ref.lnsyn && ref.lnsyn <= w.lnsyn.high;
  const bool unusable = std::isnan(w.lnsyn.low) || std::isnan(w.lnsyn.high);  // gridPositionIn takes the log
  if (!holds && !unusable) fault(Fault::LOG_BRACKET);
  if (w.lnsyn.low == w.lnsyn.high) {
    t.logItself += 1;
  } else if (holds) {
    const double half = 0.5 * (w.lnsyn.high - w.lnsyn.low);
    const double error = std::fabs(w.lnsyn.low + half - ref.lnsyn);
    if (error > t.worstLogShare * half) t.worstLogShare = error / half;  // divided only when it grows
  }
  if (depth == Depth::BRACKET) return;
  int32_t igrid = 0;
  const bool placed = tio::gridPositionIn(w.lnsyn, code, ifvac, GRID_STEP, GRID_START, &igrid);
  if (placed != ref.placed || (placed && igrid != ref.igrid)) {
    fault(Fault::GRID);
  }
  if (depth != Depth::RECORD) return;
  // Without level tables: the compact record is made alike in both modes.
  const tio::ConvertedLine line = tio::convertLine(lineOf(code), settingsOf(ifvac, tio::FullOutput::Off), w);
  unsigned char record[tio::COMPACT_LINE_LENGTH];
  compactRecordOf(line, record);
  if (std::memcmp(record, ref.record, tio::COMPACT_LINE_LENGTH) != 0) {
    fault(Fault::RECORD);
  }
}

// With full records: wavelengthsOf itself on every WHOLE_STRIDE-th code;
// on the others its bracket, logBracketOf of the reference's wavelengths,
// the one part of it that is not the reference's own computation (the
// exponential and the air shift, which cost the check most, are made once).
void checkFull(int32_t code, const Reference& ref, Tally& t) {
  t.fullChecks += 1;
  if (code % WHOLE_STRIDE == 0) {
    const tio::Wavelengths w = tio::wavelengthsOf(code, ref.ifvac);
    if (!sameBits(w.wlvac, ref.wlvac) || !sameBits(w.wlair, ref.wlair)) {
      t.fault({code, ref.ifvac, 0, true, Fault::FULL_WAVELENGTHS});
    }
    checkWavelengths(code, ref.ifvac, w, ref, 0, true, Depth::RECORD, t);
    return;
  }
  const double x = static_cast<double>(code) * tio::WLCODESTEP;
  const tio::LogBracket lnsyn = tio::logBracketOf(x, ref.wlvac, ref.ifvac == 1 ? ref.wlvac : ref.wlair);
  // FREQ is the reference's here: IGRID is all the record could differ in.
  checkWavelengths(code, ref.ifvac, {ref.wlvac, ref.wlair, ref.freq, lnsyn}, ref, 0, true, Depth::GRID, t);
}

// The WLVAC bracket from the anchor and the air shift over it, as
// compactWavelengthsOf takes them; an anchor at the farthest distance must
// be taken wherever it is far inside the normal range.
void checkVacuumBracket(int32_t code, int32_t distance, const tio::WavelengthAnchor& anchor, double wlvac,
                        Tally& t) {
  tio::WavelengthBracket vacuum{};
  const double x = static_cast<double>(code) * tio::WLCODESTEP;
  if (!tio::wavelengthNear(anchor.exponent, anchor.wlvac, x, &vacuum)) {
    const bool anchorable =
        anchor.wlvac >= tio::gridbracket::SMALLEST_ANCHOR && anchor.wlvac <= tio::gridbracket::LARGEST_ANCHOR;
    if (anchorable && std::abs(distance) <= ANCHOR_REACH) t.fault({code, EITHER_IFVAC, distance, false, Fault::ANCHOR_REACH});
    return;
  }
  if (!(vacuum.low <= wlvac && wlvac <= vacuum.high)) t.fault({code, EITHER_IFVAC, distance, false, Fault::WLVAC_BRACKET});
  const double error = std::fabs(0.5 * (vacuum.low + vacuum.high) - wlvac);
  if (error > t.worstWlvacUnits * UNIT_ROUNDOFF * wlvac) t.worstWlvacUnits = error / wlvac / UNIT_ROUNDOFF;
  float shift = 0.0f;
  if (tio::airShiftOver(vacuum.low, vacuum.high, &shift) && !sameBits(shift, tio::airShiftOf(wlvac))) {
    t.fault({code, EITHER_IFVAC, distance, false, Fault::AIR_SHIFT});
  }
}

// An anchor of the given exponent and WLVAC, as a run leaves it.
tio::WavelengthAnchor anchorAt(int64_t code, double wlvac) {
  return {static_cast<double>(code) * tio::WLCODESTEP, wlvac, true};
}

bool sameValues(const tio::CodeValues& a, const tio::CodeValues& b) {
  return a.placed == b.placed && a.IGRID == b.IGRID && sameBits(a.freq, b.freq) && sameBits(a.freq4pi, b.freq4pi) &&
         sameBits(a.width2, b.width2) && sameBits(a.width3, b.width3);
}

// The lanes of one width on the code and its neighbours, the code in lane
// code % lanes, against the scalar path's values of the code.
template <int Lanes, typename Path>
void checkLanesOf(int32_t code, const tio::WavelengthAnchor& anchor, const tio::LineSettings& settings,
                  const tio::CodeValues& scalar, int32_t distance, Path path, Tally& t) {
  const int lane = static_cast<int>(((static_cast<int64_t>(code) % Lanes) + Lanes) % Lanes);
  int32_t codes[Lanes];
  for (int k = 0; k < Lanes; ++k) {
    const int64_t neighbour = static_cast<int64_t>(code) - lane + k;
    codes[k] = static_cast<int32_t>(std::clamp<int64_t>(neighbour, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
  }
  tio::CodeValues values[Lanes] = {};
  const unsigned taken = path(codes, anchor, settings, values);
  t.laneChecks += 1;
  if ((taken >> lane & 1u) == 0) return;
  t.lanesTaken += 1;
  if (!sameValues(values[lane], scalar)) t.fault({code, settings.IFVAC, distance, false, Fault::LANES});
}

void checkLanes(int32_t code, int32_t ifvac, int32_t distance, const tio::WavelengthAnchor& anchor,
                const tio::Wavelengths& w, Tally& t) {
  const tio::LineSettings settings = settingsOf(ifvac, tio::FullOutput::Off);
  const tio::CodeValues scalar = tio::codeValuesOf(code, settings, w);
  checkLanesOf<tio::CODE_LANES>(code, anchor, settings, scalar, distance, tio::codeValuesFromAnchor<tio::CODE_LANES>, t);
  if (tio::wideCodeLanes()) {
    checkLanesOf<tio::WIDE_CODE_LANES>(code, anchor, settings, scalar, distance, tio::codeValuesFromAnchorWide, t);
  }
}

void checkCompact(int32_t code, int32_t ifvac, int32_t distance, double anchorWlvac, const Reference& ref,
                  Depth depth, Tally& t) {
  t.compactChecks += 1;
  tio::WavelengthAnchor anchor = anchorAt(static_cast<int64_t>(code) + distance, anchorWlvac);
  const tio::WavelengthAnchor before = anchor;
  const tio::Wavelengths w = tio::compactWavelengthsOf(code, ifvac, anchor);
  const bool fromAnchor = std::isnan(w.wlvac);
  if (fromAnchor && ifvac != 1 && aboveTheTable(ref.wlvac)) t.fault({code, ifvac, distance, false, Fault::ANCHOR});
  t.compactFromAnchor += fromAnchor ? 1 : 0;
  const tio::WavelengthAnchor expected =
      fromAnchor ? before : tio::WavelengthAnchor{static_cast<double>(code) * tio::WLCODESTEP, ref.wlvac, true};
  if (!sameBits(anchor.exponent, expected.exponent) || !sameBits(anchor.wlvac, expected.wlvac) || !anchor.known ||
      (!fromAnchor && (!sameBits(w.wlvac, ref.wlvac) || !sameBits(w.wlair, ref.wlair)))) {
    t.fault({code, ifvac, distance, false, Fault::ANCHOR});
  }
  checkWavelengths(code, ifvac, w, ref, distance, false, depth, t);
  if (depth != Depth::BRACKET) checkLanes(code, ifvac, distance, before, w, t);
}

// The series must refuse an anchor one code past ANCHOR_REACH on either
// side, so that the farthest anchors checked are the farthest a run meets.
void checkReach(int32_t code, const std::vector<double>& wlvacs, int64_t base, Tally& t) {
  const double x = static_cast<double>(code) * tio::WLCODESTEP;
  for (const int32_t distance : {-ANCHOR_REACH - 1, ANCHOR_REACH + 1}) {
    const int64_t at = static_cast<int64_t>(code) + distance;
    if (at < std::numeric_limits<int32_t>::min() || at > std::numeric_limits<int32_t>::max()) continue;
    const tio::WavelengthAnchor a = anchorAt(at, wlvacs[static_cast<size_t>(at - base)]);
    tio::WavelengthBracket ignored{};
    if (tio::wavelengthNear(a.exponent, a.wlvac, x, &ignored)) t.fault({code, EITHER_IFVAC, distance, false, Fault::ANCHOR_REACH});
  }
}

// A distance within the reach, the same for a code on every run of the check.
int32_t hashedDistance(int32_t code) {
  uint64_t h = static_cast<uint32_t>(code) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<int32_t>(h % (2 * ANCHOR_REACH + 1)) - ANCHOR_REACH;
}

// Whether a code's WLVAC is normal: outside, no bracket is made (the
// logarithm and the exponential are computed), and one anchor shows it.
bool bracketed(double wlvac) { return wlvac >= 0x1p-1022 && wlvac <= std::numeric_limits<double>::max(); }

void checkCode(int32_t code, const std::vector<double>& wlvacs, int64_t base, Tally& t) {
  t.codes += 1;
  const double wlvac = wlvacs[static_cast<size_t>(code - base)];
  const double lnVacuum = tio::portableLog(wlvac);
  const double wlair = wlvac + static_cast<double>(tio::airShiftOf(wlvac));
  const Reference refs[] = {referenceOf(code, 1, wlvac, wlair, lnVacuum), referenceOf(code, 0, wlvac, wlair, lnVacuum)};
  for (const Reference& ref : refs) checkFull(code, ref, t);
  checkReach(code, wlvacs, base, t);
  // The farthest anchors on both sides and one between. FREQ and IGRID are
  // all the compact record takes from the wavelengths: both are compared
  // for the anchor between, and its record's bytes on every 16th code.
  const int32_t between = hashedDistance(code);
  const int32_t distances[] = {between, -ANCHOR_REACH, ANCHOR_REACH};
  for (const int32_t distance : std::span(distances, bracketed(wlvac) ? 3 : 1)) {
    const int64_t at = static_cast<int64_t>(code) + distance;
    if (at < std::numeric_limits<int32_t>::min() || at > std::numeric_limits<int32_t>::max()) continue;
    const double anchorWlvac = wlvacs[static_cast<size_t>(at - base)];
    checkVacuumBracket(code, distance, anchorAt(at, anchorWlvac), wlvac, t);
    for (const Reference& ref : refs) {
      // Above the table in air every anchor computes the exponential and
      // the air shift, at the check's greatest cost: the first anchor on
      // every WHOLE_STRIDE-th code shows it.
      if (ref.ifvac != 1 && aboveTheTable(wlvac) && (distance != between || code % WHOLE_STRIDE != 0)) continue;
      const Depth depth = distance != between ? Depth::BRACKET : code % WHOLE_STRIDE == 0 ? Depth::RECORD : Depth::GRID;
      checkCompact(code, ref.ifvac, distance, anchorWlvac, ref, depth, t);
    }
  }
}

// The exponential's lanes, both widths where the processor has the wide
// ones, on every code of a chunk against its WLVAC.
void checkExpLanes(int64_t begin, int64_t end, const std::vector<double>& wlvacs, int64_t base, Tally& t) {
  const int count = static_cast<int>(end - begin + 1);
  std::vector<double> xs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) xs[static_cast<size_t>(i)] = static_cast<double>(begin + i) * tio::WLCODESTEP;
  std::vector<double> lanes(xs.size());
  const auto compare = [&] {
    t.expLaneChecks += static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
      if (!sameBits(lanes[static_cast<size_t>(i)], wlvacs[static_cast<size_t>(begin + i - base)])) {
        t.fault({begin + i, EITHER_IFVAC, 0, true, Fault::EXP_LANES});
      }
    }
  };
  tio::portableExpEach(xs.data(), lanes.data(), count);
  compare();
  if (!tio::wideExpLanes()) return;
  tio::portableExpEachWide(xs.data(), lanes.data(), count);
  compare();
}

bool sameWavelengths(const tio::Wavelengths& a, const tio::Wavelengths& b) {
  return sameBits(a.wlvac, b.wlvac) && sameBits(a.wlair, b.wlair) && sameBits(a.freq, b.freq) &&
         sameBits(a.lnsyn.low, b.lnsyn.low) && sameBits(a.lnsyn.high, b.lnsyn.high);
}

// The full records' lanes of one width on every code of a chunk, in groups
// of consecutive codes (code % lanes in lane code % lanes), against the
// scalar path's wavelengths and code values of each code.
template <int Lanes, typename Path>
void checkFullLanesOf(int64_t begin, int64_t end, const std::vector<double>& wlvacs, int64_t base, int32_t ifvac,
                      Path path, Tally& t) {
  const tio::LineSettings settings = settingsOf(ifvac, tio::FullOutput::On);
  const int64_t first = begin - ((begin % Lanes) + Lanes) % Lanes;
  for (int64_t group = first; group <= end; group += Lanes) {
    int32_t codes[Lanes];
    double groupWlvacs[Lanes];
    for (int k = 0; k < Lanes; ++k) {
      const int64_t code = std::clamp<int64_t>(group + k, base, static_cast<int64_t>(base + wlvacs.size() - 1));
      codes[k] = static_cast<int32_t>(code);
      groupWlvacs[k] = wlvacs[static_cast<size_t>(code - base)];
    }
    tio::Wavelengths w[Lanes] = {};
    tio::CodeValues values[Lanes] = {};
    const unsigned taken = path(codes, groupWlvacs, settings, w, values);
    for (int k = 0; k < Lanes; ++k) {
      if (group + k < begin || group + k > end) continue;
      t.fullLaneChecks += 1;
      if ((taken >> k & 1u) == 0) continue;
      t.fullLanesTaken += 1;
      const tio::Wavelengths scalar = tio::wavelengthsFrom(codes[k], ifvac, groupWlvacs[k]);
      if (!sameWavelengths(w[k], scalar) || !sameValues(values[k], tio::codeValuesOf(codes[k], settings, scalar))) {
        t.fault({codes[k], ifvac, 0, true, Fault::FULL_LANES});
      }
    }
  }
}

void checkFullLanes(int64_t begin, int64_t end, const std::vector<double>& wlvacs, int64_t base, Tally& t) {
  for (const int32_t ifvac : {1, 0}) {
    checkFullLanesOf<tio::CODE_LANES>(begin, end, wlvacs, base, ifvac, tio::fullCodeValuesOf<tio::CODE_LANES>, t);
    if (tio::wideCodeLanes()) {
      checkFullLanesOf<tio::WIDE_CODE_LANES>(begin, end, wlvacs, base, ifvac, tio::fullCodeValuesOfWide, t);
    }
  }
}

// Each chunk's WLVAC are computed once, with the anchors' reach on both
// sides.
void checkChunks(CodeChunks<int64_t>& span, Tally& t) {
  int64_t begin = 0;
  int64_t end = 0;
  std::vector<double> wlvacs;
  while (span.take(&begin, &end)) {
    const int64_t base = std::max<int64_t>(begin - ANCHOR_REACH - 1, std::numeric_limits<int32_t>::min());
    const int64_t top = std::min<int64_t>(end + ANCHOR_REACH + 1, std::numeric_limits<int32_t>::max());
    wlvacs.resize(static_cast<size_t>(top - base + 1));
    for (int64_t c = base; c <= top; ++c) wlvacs[static_cast<size_t>(c - base)] = tio::WLVAC(static_cast<int32_t>(c));
    checkExpLanes(begin, end, wlvacs, base, t);
    checkFullLanes(begin, end, wlvacs, base, t);
    for (int64_t code = begin; code <= end; ++code) checkCode(static_cast<int32_t>(code), wlvacs, base, t);
  }
}

const char* nameOf(Fault f) {
  switch (f) {
    case Fault::FULL_WAVELENGTHS: return "WLVAC or WLAIR";
    case Fault::FREQ: return "FREQ";
    case Fault::LOG_BRACKET: return "bracket of ln(WLSYN)";
    case Fault::WLVAC_BRACKET: return "bracket of WLVAC";
    case Fault::AIR_SHIFT: return "air shift over the WLVAC bracket";
    case Fault::ANCHOR: return "anchor";
    case Fault::ANCHOR_REACH: return "anchor's reach";
    case Fault::GRID: return "grid position";
    case Fault::RECORD: return "compact record";
    case Fault::LANES: return "code values of the lanes";
    case Fault::EXP_LANES: return "WLVAC of the exponential's lanes";
    case Fault::FULL_LANES: return "wavelengths or code values of the full records' lanes";
  }
  return "?";
}

// The codes a line list holds that a run may convert: every int32 up to
// the largest window end, the code of the largest double (a line above the
// window end ends the conversion; one below the window's start is
// converted where it follows one inside in a list out of order).
int64_t largestWindowEnd() {
  int32_t code = 0;
  tio::wavelengthCode(std::numeric_limits<double>::max(), &code);
  return code;
}

struct Options {
  int threads = DEFAULT_THREADS;
  int64_t first = std::numeric_limits<int32_t>::min();
  int64_t last = largestWindowEnd();
};

bool optionsOf(int argc, char** argv, Options* o) {
  if (argc >= 2) {
    const long n = std::strtol(argv[1], nullptr, 10);
    if (n < 1 || n > MAX_THREADS) return false;
    o->threads = static_cast<int>(n);
  }
  if (argc == 4) {
    o->first = std::max<int64_t>(std::strtoll(argv[2], nullptr, 10), std::numeric_limits<int32_t>::min());
    o->last = std::min<int64_t>(std::strtoll(argv[3], nullptr, 10), std::numeric_limits<int32_t>::max());
    return o->first <= o->last;
  }
  return argc <= 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!optionsOf(argc, argv, &options)) {
    std::fprintf(stderr, "usage: fastpathcheck [threads] [first last]\n");
    return 2;
  }
  CodeChunks<int64_t> span(options.first, options.last, CODES_PER_CHUNK);
  std::vector<Tally> tallies(static_cast<size_t>(options.threads));
  std::vector<std::thread> workers;
  for (Tally& t : tallies) workers.emplace_back(checkChunks, std::ref(span), std::ref(t));
  for (std::thread& w : workers) w.join();
  Tally total;
  for (const Tally& t : tallies) total.add(t);

  std::sort(total.cases.begin(), total.cases.end(), [](const Finding& a, const Finding& b) { return a.code < b.code; });
  for (size_t i = 0; i < total.cases.size() && i < SHOWN_CASES; ++i) {
    const Finding& f = total.cases[i];
    char ifvac[16] = "either";
    if (f.ifvac != EITHER_IFVAC) std::snprintf(ifvac, sizeof ifvac, "%d", f.ifvac);
    if (f.full) {
      std::printf("%s differs at code %" PRId64 ", IFVAC %s, with full records\n", nameOf(f.fault), f.code, ifvac);
    } else {
      std::printf("%s differs at code %" PRId64 ", IFVAC %s, compact, anchor %+d codes away\n", nameOf(f.fault),
                  f.code, ifvac, f.anchorDistance);
    }
  }
  const bool pass = total.faults == 0;
  std::printf(
      "fastpathcheck: %s, codes %" PRId64 "..%" PRId64 " (%" PRIu64 ", IFVAC 1 and 0, %d threads): %" PRIu64
      " differences; with full records %" PRIu64 " checks, compact %" PRIu64 " (%" PRIu64
      " from the anchor); %" PRIu64 " brackets the logarithm itself; lanes %s: %" PRIu64 " checks, %" PRIu64
      " taken; exponential's lanes %" PRIu64 " checks; full records' lanes %" PRIu64 " checks, %" PRIu64
      " taken; largest estimate error / half-width: ln(WLSYN) %.4f, WLVAC %.2f u of 32 u\n",
      pass ? "PASS" : "FAIL", options.first, options.last, total.codes, options.threads, total.faults,
      total.fullChecks, total.compactChecks, total.compactFromAnchor, total.logItself,
      tio::wideCodeLanes() ? "base and wide" : "base only", total.laneChecks, total.lanesTaken, total.expLaneChecks, total.fullLaneChecks, total.fullLanesTaken, total.worstLogShare,
      total.worstWlvacUnits);
  return pass ? 0 : 1;
}
