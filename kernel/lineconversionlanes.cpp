/*
 * Instantiates the header's four-lane templates as ordinary functions, built for AVX2 on x86-64
 * and with the build's own instructions elsewhere. wideCodeLanes must have returned true before a
 * Wide function is called, since AVX2 instructions fault on a processor without them. Two of the
 * functions do one group of four codes, the other two loop over groups.
 */
#include "kernel/lineconversionlanes.h"

namespace tio {

#if defined(__x86_64__)

bool wideCodeLanes() {
  // Asked of the processor once, at the first call; later calls read the stored answer.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The one function compiled for AVX2: the lanes are inlined into it, and
// whatever it calls is the build's own code.
[[gnu::target("avx2")]] unsigned codeValuesFromAnchorWide(const int32_t* codes, const WavelengthAnchor& anchor,
                                                          const LineSettings& settings, CodeValues* values) {
  return codeValuesFromAnchor<WIDE_CODE_LANES>(codes, anchor, settings, values);
}

// Reads four codes and four wavelengths, so both arrays must hold that many; w[k] and values[k]
// are written only where bit k is returned.
[[gnu::target("avx2")]] unsigned fullCodeValuesOfWide(const int32_t* codes, const double* wlvacs,
                                                      const LineSettings& settings, Wavelengths* w,
                                                      CodeValues* values) {
  return fullCodeValuesOf<WIDE_CODE_LANES>(codes, wlvacs, settings, w, values);
}

// Works in whole groups: with count 6 it reads codes[0] to codes[7] and returns 8 if all are
// taken. *partial is set only on an early stop, when the result is below count.
[[gnu::target("avx2")]] int codeValuesFromAnchorWhileWide(const int32_t* codes, int count,
                                                          const WavelengthAnchor& anchor,
                                                          const LineSettings& settings, CodeValues* values,
                                                          unsigned* partial) {
  return codeValuesFromAnchorWhile<WIDE_CODE_LANES>(codes, count, anchor, settings, values, partial);
}

// Goes on past a group with lanes left out. Bits past count can be set too: count 5 may set bits 5
// to 7.
[[gnu::target("avx2")]] uint64_t fullCodeValuesOfEachWide(const int32_t* codes, const double* wlvacs, int count,
                                                          const LineSettings& settings, Wavelengths* w,
                                                          CodeValues* values) {
  return fullCodeValuesOfEach<WIDE_CODE_LANES>(codes, wlvacs, count, settings, w, values);
}

#else

// False here, so by the header's rule the functions below are not called; defining them still lets
// callers link.
bool wideCodeLanes() { return false; }

unsigned codeValuesFromAnchorWide(const int32_t* codes, const WavelengthAnchor& anchor, const LineSettings& settings,
                                  CodeValues* values) {
  return codeValuesFromAnchor<WIDE_CODE_LANES>(codes, anchor, settings, values);
}

unsigned fullCodeValuesOfWide(const int32_t* codes, const double* wlvacs, const LineSettings& settings, Wavelengths* w,
                              CodeValues* values) {
  return fullCodeValuesOf<WIDE_CODE_LANES>(codes, wlvacs, settings, w, values);
}

int codeValuesFromAnchorWhileWide(const int32_t* codes, int count, const WavelengthAnchor& anchor,
                                  const LineSettings& settings, CodeValues* values, unsigned* partial) {
  return codeValuesFromAnchorWhile<WIDE_CODE_LANES>(codes, count, anchor, settings, values, partial);
}

uint64_t fullCodeValuesOfEachWide(const int32_t* codes, const double* wlvacs, int count, const LineSettings& settings,
                                  Wavelengths* w, CodeValues* values) {
  return fullCodeValuesOfEach<WIDE_CODE_LANES>(codes, wlvacs, count, settings, w, values);
}

#endif

}  // namespace tio
