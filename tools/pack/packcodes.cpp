/*
 * Turns physical values into the integer codes of a packed record by estimating a code directly,
 * then decoding it and its neighbours and keeping the one that lies closest. Values with a
 * logarithmic code go through their decimal logarithm to nearestCodeOfExponent; the energy search
 * starts from that result but judges again on the decoded energies. An empty optional means that
 * no code fits, so callers must test for it before use.
 */
#include "tools/pack/packcodes.h"

#include <cmath>

#include "records/linelist.h"
#include "tables/portablemath.h"
#include "tables/tablog.h"

namespace tiopack {

namespace {

// The candidate codes around a first estimate: the estimate's rounding may
// lie one code off the nearest decoded value.
constexpr int NEIGHBOURS = 1;

double decodedExponent(int code) { return static_cast<double>(tio::powerCodeExponent(code)); }

}  // namespace

double decimalLog(double value) { return tio::portableLog(value) / tio::portableLog(10.0); }

std::optional<int32_t> nearestWavelengthCode(double lambda) {
  // Written as a negated comparison so that NaN, for which lambda > 0.0 is false, is turned away
  // too.
  if (!(lambda > 0.0) || !std::isfinite(lambda)) return std::nullopt;
  int32_t estimate = 0;
  if (!tio::wavelengthCode(lambda, &estimate)) return std::nullopt;
  int32_t best = estimate;
  double bestError = std::fabs(tio::WLVAC(estimate) - lambda);
  for (int step = -NEIGHBOURS; step <= NEIGHBOURS; ++step) {
    // Widened to 64 bits so that a step past either end of int32 is skipped by the range test
    // instead of overflowing.
    const int64_t candidate = static_cast<int64_t>(estimate) + step;
    if (step == 0 || candidate < INT32_MIN || candidate > INT32_MAX) continue;
    const double error = std::fabs(tio::WLVAC(static_cast<int32_t>(candidate)) - lambda);
    if (error < bestError) {
      best = static_cast<int32_t>(candidate);
      bestError = error;
    }
  }
  return best;
}

std::optional<int> nearestExponentCode(double value, int last) {
  if (!(value > 0.0) || !std::isfinite(value)) return std::nullopt;
  return nearestCodeOfExponent(decimalLog(value), last);
}

std::optional<int> nearestCodeOfExponent(double exponent, int last) {
  if (!std::isfinite(exponent)) return std::nullopt;
  // Beyond half a step past either end of the table no code is near.
  constexpr double HALF_STEP = 0.0005;
  if (exponent < decodedExponent(1) - HALF_STEP || exponent > decodedExponent(last) + HALF_STEP) return std::nullopt;
  // Rounds to the nearest step with floor, since a plain cast would cut negative exponents toward
  // zero: -2.5 gives floor(-2499.5) = -2500 and so code 13884.
  const int estimate = static_cast<int>(std::floor(1000.0 * exponent + 0.5)) + tio::TABLOG_UNITY_CODE;
  int best = 0;
  double bestError = 0.0;
  for (int candidate = estimate - NEIGHBOURS; candidate <= estimate + NEIGHBOURS; ++candidate) {
    if (candidate < 1 || candidate > last) continue;
    const double error = std::fabs(decodedExponent(candidate) - exponent);
    if (best == 0 || error < bestError) {
      best = candidate;
      bestError = error;
    }
  }
  return best;
}

std::optional<int> nearestEnergyCode(double energy) {
  if (energy == 0.0) return 1;
  if (!(energy > 0.0) || !std::isfinite(energy)) return std::nullopt;
  const std::optional<int> estimate = nearestExponentCode(energy, UNSIGNED_POWER_CODE_LAST);
  if (!estimate) {
    // Below the table's first value the nearest is code 1 itself.
    return energy < static_cast<double>(tio::TABLOG(1)) ? std::optional<int>(1) : std::nullopt;
  }
  // The table's values grow geometrically, so the code nearest in the exponent can differ from the
  // one nearest in energy; the neighbours are therefore compared again on TABLOG itself.
  int best = *estimate;
  double bestError = std::fabs(static_cast<double>(tio::TABLOG(best)) - energy);
  for (int candidate = *estimate - NEIGHBOURS; candidate <= *estimate + NEIGHBOURS; ++candidate) {
    if (candidate < 1 || candidate > UNSIGNED_POWER_CODE_LAST) continue;
    const double error = std::fabs(static_cast<double>(tio::TABLOG(candidate)) - energy);
    if (error < bestError) {
      best = candidate;
      bestError = error;
    }
  }
  return best;
}

}  // namespace tiopack
