#pragma once
// The code values (CodeValues) of several codes at once, from one anchor
// without full records (codeValuesFromAnchor), or from each code's WLVAC
// with them (fullCodeValuesOf, the wavelengths too): the steps of
// compactWavelengthsOf or wavelengthsFrom and codeValuesOf, each IEEE operation
// the same in every lane and in the same order as there, so each lane's
// bits are what the scalar path gives. A lane whose code leaves one of the
// scalar path's short cases (its code too far from the anchor, its WLVAC
// bracket over two entries of the air shift's table or below it, FREQ or
// the grid position open between the bracket's ends, an air shift over
// 2^-10 of the wavelength, a grid index outside int32) is left to the
// scalar path, which gives it exactly.
//
// Written with the compiler's generic vectors, so every lane operation is
// the scalar one: two lanes in the build's own instructions (SSE2 on
// x86-64), and four where the processor has AVX2 (codeValuesFromAnchorWide,
// chosen when the run starts; no instruction fuses a multiply and an add).
// Every conversion to an integer takes a value known to fit (the others
// replaced by 1 first). Nothing here takes or returns a vector by value
// (the helpers take them by reference): the wide lanes must not cross a
// function call compiled without AVX.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "records/linelist.h"
#include "kernel/lineconversion.h"
#include "kernel/lineconversiongrid.h"
#include "tables/airshift.h"
#include "tables/lanes.h"
#include "tables/tablog.h"

namespace tio {

// The lanes of the base path, and of the wide one.
inline constexpr int CODE_LANES = 2;
inline constexpr int WIDE_CODE_LANES = 4;

// A code's four single-precision values, in CodeValues' order from freq on.
using CodeValueRow = float __attribute__((vector_size(16)));
static_assert(offsetof(CodeValues, freq4pi) == offsetof(CodeValues, freq) + 4 &&
              offsetof(CodeValues, width2) == offsetof(CodeValues, freq) + 8 &&
              offsetof(CodeValues, width3) == offsetof(CodeValues, freq) + 12);

// values[k] of the lanes in `taken` (bits): the four floats of each lane
// gathered into one row by shuffles and stored at once.
template <typename Floats, typename Ints>
[[gnu::always_inline]] inline void storeCodeValues(unsigned taken, const Ints& igrid, const Floats& freq,
                                                   const Floats& freq4pi, const Floats& width2, const Floats& width3,
                                                   CodeValues* values) {
  constexpr int lanes = sizeof(Ints) / sizeof(int32_t);
  CodeValueRow rows[lanes];
  if constexpr (lanes == 2) {
    const auto a = __builtin_shufflevector(freq, freq4pi, 0, 2, 1, 3);  // f0 p0 f1 p1
    const auto b = __builtin_shufflevector(width2, width3, 0, 2, 1, 3);
    rows[0] = __builtin_shufflevector(a, b, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(a, b, 2, 3, 6, 7);
  } else {
    static_assert(lanes == 4);
    const auto a = __builtin_shufflevector(freq, freq4pi, 0, 4, 1, 5);  // f0 p0 f1 p1
    const auto b = __builtin_shufflevector(freq, freq4pi, 2, 6, 3, 7);
    const auto c = __builtin_shufflevector(width2, width3, 0, 4, 1, 5);
    const auto d = __builtin_shufflevector(width2, width3, 2, 6, 3, 7);
    rows[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    rows[1] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    rows[2] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    rows[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
  }
  const auto store = [&](int k) {
    values[k].IGRID = igrid[k];
    values[k].placed = true;
    std::memcpy(&values[k].freq, &rows[k], sizeof rows[k]);
  };
  if (taken == (1u << lanes) - 1) {  // nearly always: no test a lane
    for (int k = 0; k < lanes; ++k) store(k);
    return;
  }
  for (int k = 0; k < lanes; ++k) {
    if ((taken >> k & 1u) != 0) store(k);
  }
}

// The bracket of ln(WLSYN) (logBracketOf) from x, the code's exponent, and
// r = (WLSYN - WLVAC) / WLVAC, exact where `unshifted`: a lane whose shift
// the short series does not cover leaves `taken`.
template <typename Doubles, typename Masks>
[[gnu::always_inline]] inline void logBracketLanes(const Doubles& x, const Doubles& r, const Masks& unshifted,
                                                   Masks& taken, Doubles& lnLow, Doubles& lnHigh) {
  using namespace gridbracket;
  const Masks magnitude = Masks{} + INT64_MAX;
  taken &= unshifted | ((r <= LARGEST_SHIFT) & (r >= -LARGEST_SHIFT));
  const Doubles series = x + r * (1.0 + r * (-0.5 + r * (1.0 / 3 + r * -0.25)));
  const Doubles lnEstimate = (Doubles)(((Masks)x & unshifted) | ((Masks)series & ~unshifted));
  const Doubles halfWidth = BRACKET_ERROR * (1.0 + (Doubles)((Masks)lnEstimate & magnitude));
  lnLow = lnEstimate - halfWidth;
  lnHigh = lnEstimate + halfWidth;
}

// IGRID where both ends of the bracket give one grid index (gridPositionIn);
// a lane whose ends differ, or whose index or position leaves int32, leaves
// `taken` (its value then 1, never converted out of range).
template <typename Ints, typename Doubles, typename Masks>
[[gnu::always_inline]] inline Ints gridPositionLanes(const Doubles& lnLow, const Doubles& lnHigh,
                                                     const LineSettings& settings, Masks& taken) {
  const Doubles one = Doubles{} + 1.0;
  const Doubles gridLow = lnLow / settings.RATIOLG + 0.5;
  const Doubles gridHigh = lnHigh / settings.RATIOLG + 0.5;
  taken &= (gridLow > -2147483649.0) & (gridHigh < 2147483648.0);
  const Ints indexLow = __builtin_convertvector((Doubles)(((Masks)gridLow & taken) | ((Masks)one & ~taken)), Ints);
  const Ints indexHigh = __builtin_convertvector((Doubles)(((Masks)gridHigh & taken) | ((Masks)one & ~taken)), Ints);
  const Doubles index = __builtin_convertvector(indexLow, Doubles);
  taken &= index == __builtin_convertvector(indexHigh, Doubles);
  const Doubles position = index - static_cast<double>(settings.IGRIDBEG) + 1.0;
  taken &= (position > -2147483649.0) & (position < 2147483648.0);
  return __builtin_convertvector((Doubles)(((Masks)position & taken) | ((Masks)one & ~taken)), Ints);
}

// Fills values[k] for the lanes it takes of codes[0 .. Lanes - 1] and
// returns them as bits (bit k: lane k). `anchor` is the one
// compactWavelengthsOf would be given; it is not changed (no lane computes
// the exponential). Where the scalar path truncates through int64, a lane
// takes only values that fit in int32 and truncates through int32.
template <int Lanes>
[[gnu::always_inline]] inline unsigned codeValuesFromAnchor(const int32_t* codes, const WavelengthAnchor& anchor,
                                                            const LineSettings& settings, CodeValues* values) {
  using namespace gridbracket;
  using namespace lineconversion;
  using Doubles = typename LaneTypes<Lanes>::Doubles;
  using Masks = typename LaneTypes<Lanes>::Masks;
  using Floats = typename LaneTypes<Lanes>::Floats;
  using Ints = typename LaneTypes<Lanes>::Ints;

  if (!(anchor.known && anchor.wlvac >= SMALLEST_ANCHOR && anchor.wlvac <= LARGEST_ANCHOR)) return 0;
  const Doubles zero = Doubles{};
  const Doubles one = zero + 1.0;
  Ints iwl;
  for (int k = 0; k < Lanes; ++k) iwl[k] = codes[k];

  // The WLVAC bracket from the anchor (wavelengthNear).
  const Doubles x = __builtin_convertvector(iwl, Doubles) * WLCODESTEP;
  const Doubles d = x - anchor.exponent;
  Masks taken = (d <= LARGEST_STEP) & (d >= -LARGEST_STEP);
  const Doubles estimate = anchor.wlvac * (1.0 + d * (1.0 + d * (0.5 + d * (1.0 / 6 + d * (1.0 / 24)))));
  const Doubles low = estimate * (1.0 - WAVELENGTH_ERROR);
  const Doubles high = estimate * (1.0 + WAVELENGTH_ERROR);

  // The air shift over it (airShiftOver), in air.
  Doubles widened = zero;
  if (settings.IFVAC != 1) {
    const Doubles first = low * 10.0 + 0.5;
    const Doubles last = high * 10.0 + 0.5;
    taken &= (first >= 1.0) & (last < static_cast<double>(AIRSHIFT_SIZE + 1));
    const Ints firstIndex = __builtin_convertvector((Doubles)(((Masks)first & taken) | ((Masks)one & ~taken)), Ints);
    const Ints lastIndex = __builtin_convertvector((Doubles)(((Masks)last & taken) | ((Masks)one & ~taken)), Ints);
    taken &= __builtin_convertvector(firstIndex, Doubles) == __builtin_convertvector(lastIndex, Doubles);
    for (int k = 0; k < Lanes; ++k) widened[k] = static_cast<double>(AIRSHIFT(firstIndex[k]));
    widened = (Doubles)((Masks)widened & taken);
  }

  // FREQ at both ends (compactWavelengthsOf).
  const Floats freq = __builtin_convertvector(LIGHT_SPEED_NM / (low + widened), Floats);
  const Floats freqOther = __builtin_convertvector(LIGHT_SPEED_NM / (high + widened), Floats);
  taken &= __builtin_convertvector(freq == freqOther, Masks);

  // The bracket of ln(WLSYN) (logBracketOfShifted), and the grid position.
  const Doubles r = widened / low;
  Doubles lnLow;
  Doubles lnHigh;
  logBracketLanes(x, r, (Masks)(r == 0.0), taken, lnLow, lnHigh);
  const Ints igrid = gridPositionLanes<Ints>(lnLow, lnHigh, settings, taken);

  // The widths' divisor (codeValuesOf), in single precision.
  const Floats freq4pi = freq * FOUR_PI;
  const Floats width2 = TABLOG(SECOND_WIDTH_CODE) / freq4pi;
  const Floats width3 = TABLOG(THIRD_WIDTH_CODE) / freq4pi;

  const unsigned lanesTaken = laneBits(taken);
  storeCodeValues(lanesTaken, igrid, freq, freq4pi, width2, width3, values);
  return lanesTaken;
}

// The wavelengths (wavelengthsFrom) and code values (codeValuesOf) of
// codes[0 .. Lanes - 1] with full records, from their WLVAC, each lane the
// scalar path's operations in its order: fills w[k] and values[k] for each
// lane k it takes, returned as bits. A lane whose WLVAC lies above the air
// shift's table, or outside the normal range, whose air shift exceeds
// 2^-10 of it, or whose bracket leaves the grid position open or outside
// int32, is left to the scalar path.
template <int Lanes>
[[gnu::always_inline]] inline unsigned fullCodeValuesOf(const int32_t* codes, const double* wlvacs,
                                                        const LineSettings& settings, Wavelengths* w,
                                                        CodeValues* values) {
  using namespace gridbracket;
  using namespace lineconversion;
  using Doubles = typename LaneTypes<Lanes>::Doubles;
  using Masks = typename LaneTypes<Lanes>::Masks;
  using Floats = typename LaneTypes<Lanes>::Floats;
  using Ints = typename LaneTypes<Lanes>::Ints;

  const Doubles one = Doubles{} + 1.0;
  Ints iwl;
  Doubles wlvac;
  for (int k = 0; k < Lanes; ++k) {
    iwl[k] = codes[k];
    wlvac[k] = wlvacs[k];
  }
  const Doubles x = __builtin_convertvector(iwl, Doubles) * WLCODESTEP;
  // logBracketOf's normal range (NaN fails it).
  Masks taken = (wlvac >= SMALLEST_BRACKETED) & (wlvac <= std::numeric_limits<double>::max());

  // WLAIR = WLVAC + airShiftOf(WLVAC), the table's entry or 0 below it.
  const Doubles index = wlvac * 10.0 + 0.5;
  taken &= index < static_cast<double>(AIRSHIFT_SIZE + 1);
  const Masks inTable = taken & (index >= 1.0);
  const Ints entry = __builtin_convertvector((Doubles)(((Masks)index & inTable) | ((Masks)one & ~inTable)), Ints);
  Floats shift;
  for (int k = 0; k < Lanes; ++k) shift[k] = inTable[k] != 0 ? AIRSHIFT(entry[k]) : 0.0f;
  const Doubles wlair = wlvac + __builtin_convertvector(shift, Doubles);
  const Doubles wlsyn = settings.IFVAC == 1 ? wlvac : wlair;
  const Floats freq = __builtin_convertvector(LIGHT_SPEED_NM / wlsyn, Floats);

  // The bracket of ln(WLSYN) (logBracketOf), and the grid position.
  Doubles lnLow;
  Doubles lnHigh;
  logBracketLanes(x, (wlsyn - wlvac) / wlvac, (Masks)(wlsyn == wlvac), taken, lnLow, lnHigh);
  const Ints igrid = gridPositionLanes<Ints>(lnLow, lnHigh, settings, taken);

  const Floats freq4pi = freq * FOUR_PI;
  const Floats width2 = TABLOG(SECOND_WIDTH_CODE) / freq4pi;
  const Floats width3 = TABLOG(THIRD_WIDTH_CODE) / freq4pi;

  const unsigned lanesTaken = laneBits(taken);
  const auto store = [&](int k) { w[k] = {wlvac[k], wlair[k], freq[k], {lnLow[k], lnHigh[k]}}; };
  if (lanesTaken == (1u << Lanes) - 1) {  // nearly always: no test a lane
    for (int k = 0; k < Lanes; ++k) store(k);
  } else {
    for (int k = 0; k < Lanes; ++k) {
      if ((lanesTaken >> k & 1u) != 0) store(k);
    }
  }
  storeCodeValues(lanesTaken, igrid, freq, freq4pi, width2, width3, values);
  return lanesTaken;
}

// codeValuesFromAnchor on the groups of codes[0 .. count) (whole groups past
// the last) one after another while every lane of a group is taken: the
// codes so done (a multiple of Lanes, at least count when all are), and for
// the first group not whole, its lanes' bits in *partial. One loop, so that
// the constants and settings are loaded once for all the groups.
template <int Lanes>
[[gnu::always_inline]] inline int codeValuesFromAnchorWhile(const int32_t* codes, int count,
                                                           const WavelengthAnchor& anchor,
                                                           const LineSettings& settings, CodeValues* values,
                                                           unsigned* partial) {
  const WavelengthAnchor from = anchor;  // locals: the stores may alias what a reference names
  const LineSettings local = settings;
  int group = 0;
  for (; group < count; group += Lanes) {
    const unsigned taken = codeValuesFromAnchor<Lanes>(codes + group, from, local, values + group);
    if (taken != (1u << Lanes) - 1) {
      *partial = taken;
      return group;
    }
  }
  return group;
}

// fullCodeValuesOf on every group of codes[0 .. count) (whole groups past
// the last, count at most 60): bit i of the result is set where code i was
// taken. One loop, for the same reason.
template <int Lanes>
[[gnu::always_inline]] inline uint64_t fullCodeValuesOfEach(const int32_t* codes, const double* wlvacs, int count,
                                                            const LineSettings& settings, Wavelengths* w,
                                                            CodeValues* values) {
  const LineSettings local = settings;
  uint64_t taken = 0;
  for (int group = 0; group < count; group += Lanes) {
    taken |= uint64_t{fullCodeValuesOf<Lanes>(codes + group, wlvacs + group, local, w + group, values + group)}
             << group;
  }
  return taken;
}

// Whether this processor has the wide lanes.
bool wideCodeLanes();
// codeValuesFromAnchor on WIDE_CODE_LANES codes, in AVX2; only where
// wideCodeLanes().
unsigned codeValuesFromAnchorWide(const int32_t* codes, const WavelengthAnchor& anchor, const LineSettings& settings,
                                  CodeValues* values);
// fullCodeValuesOf on WIDE_CODE_LANES codes, in AVX2; only where
// wideCodeLanes().
unsigned fullCodeValuesOfWide(const int32_t* codes, const double* wlvacs, const LineSettings& settings, Wavelengths* w,
                              CodeValues* values);
// codeValuesFromAnchorWhile and fullCodeValuesOfEach of WIDE_CODE_LANES,
// in AVX2; only where wideCodeLanes().
int codeValuesFromAnchorWhileWide(const int32_t* codes, int count, const WavelengthAnchor& anchor,
                                  const LineSettings& settings, CodeValues* values, unsigned* partial);
uint64_t fullCodeValuesOfEachWide(const int32_t* codes, const double* wlvacs, int count, const LineSettings& settings,
                                  Wavelengths* w, CodeValues* values);

}  // namespace tio
