#pragma once
// The codes of one ExoMol transition as the packed line list holds them,
// each the nearest code to the value it stands for, judged as the converter
// decodes it: WLVAC(IWL) for the wavelength, TABLOG(LOGCODE1) for the lower
// level's energy, the exponent (code - 16384) * 0.001 for log gf and the log
// of the radiative width. Pure functions: no file, no state.

#include <cstdint>
#include <optional>

namespace tiopack {

// g f of a transition from its upper level's degeneracy g_u, its Einstein
// coefficient A (s-1) and its vacuum wavelength (nm):
//   g_l f_lu = g_u A lambda^2 m_e c / (8 pi^2 e^2)          (Gaussian units)
// With CODATA 2018, m_e = 9.1093837015e-28 g, c = 2.99792458e10 cm/s,
// e = 4.803204712570263e-10 statC (e^2 = 2.3070776e-19):
//   m_e c / (8 pi^2 e^2) = 2.730924e-17 / 1.821595e-17 = 1.4991938 s cm-2,
// and lambda in nm is 1e-7 cm, so
//   g f = 1.4991938e-14 g_u A[s-1] lambda[nm]^2.
// g_u is 2J_u + 1 by default: ExoMol's g_tot also counts the nuclear spin
// states of 47Ti (6) and 49Ti (8), which the pipeline's partition function
// and isotopic fraction (X2ISO) leave out; g_tot itself on request.
inline constexpr double GF_PER_GU_A_NM2 = 1.4991938e-14;

// Classical radiative damping of an electron oscillating at lambda:
//   gamma = 8 pi^2 e^2 / (3 m_e c lambda^2) = 0.22234173 cm2/s / lambda^2[cm]
//         = 2.2234173e13 / lambda[nm]^2  s-1,
// the width a line is given when the data set holds none and no width is set.
inline constexpr double CLASSICAL_DAMPING_NM2 = 2.2234173e13;

// Codes 1..32767 fit LOGCODE2 and LOGCODE3 (int16); LOGCODE1 (uint16)
// takes 1..32768.
inline constexpr int SIGNED_POWER_CODE_LAST = 32767;
inline constexpr int UNSIGNED_POWER_CODE_LAST = 32768;

// The wavelength code whose WLVAC lies nearest to lambda (nm); nothing when
// no int32 code lies within reach (lambda not finite and positive).
std::optional<int32_t> nearestWavelengthCode(double lambda);

// The power code whose exponent (code - 16384) * 0.001 lies nearest to
// log10(value), among 1..last; nothing when value is not positive or its
// nearest code lies outside 1..last.
std::optional<int> nearestExponentCode(double value, int last);
// The same for a value given by its decimal logarithm.
std::optional<int> nearestCodeOfExponent(double exponent, int last);

// The power code whose TABLOG value lies nearest to energy (cm-1), among
// 1..32768; code 1 (about 4.1e-17) for an energy of 0. Nothing for a
// negative energy or one beyond the table.
std::optional<int> nearestEnergyCode(double energy);

// log10 of a positive double, by the system's own logarithm (the same on
// every machine).
double decimalLog(double value);

}  // namespace tiopack
