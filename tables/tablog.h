#pragma once
// TABLOG: 32768 single-precision powers of ten, index 1..32768.
// Entry I = 10 ** (float(I - 16384) * 0.001f): code 16384 stands for 1.0 and
// each step is a factor of 10 ** 0.001. A power code is always a table index.

#include <cstdint>

namespace tio {

inline constexpr int TABLOG_SIZE = 32768;
inline constexpr int TABLOG_UNITY_CODE = 16384;

// The table, element I - 1 for code I: constant data, filled by buildTABLOG
// when the program is built (tables/tablegen.cpp), so no run builds it.
extern const float TABLOG_VALUES[TABLOG_SIZE];

// Fills `table` with the values of TABLOG_VALUES: how they are made.
void buildTABLOG(float (&table)[TABLOG_SIZE]);

// Exponent of code I as the table forms it: float(I - 16384) * 0.001f,
// rounded to single precision. Also the decimal logarithm written into the
// full line record for the strength and width codes.
inline float powerCodeExponent(int code) {
  return static_cast<float>(code - TABLOG_UNITY_CODE) * 0.001f;
}

// Whether code indexes TABLOG.
inline bool isValidPowerCode(int code) { return code >= 1 && code <= TABLOG_SIZE; }

// Value of power code `code`; the caller guarantees 1 <= code <= 32768.
inline float TABLOG(int code) { return TABLOG_VALUES[code - 1]; }

}  // namespace tio
