// Exhaustive check of the portable exponential and logarithm against MPFR
// over every wavelength code from 10 nm to 100 µm: for each code IWL,
// WLVAC = portableExp(IWL * WLCODESTEP), ln WLVAC and ln WLAIR with
// WLAIR = WLVAC + double(airShiftOf(WLVAC)), each compared bit for bit with
// the correctly rounded result. Also counts the results that took the exact
// path, measures the fast path's error against its proven bound on every
// code, and runs the exact path alone on every 64th code. Prints one verdict
// line with the counts and exits 1 on any misrounded result or any error
// beyond its bound.
//
// Usage: mathcheck [threads]   (default 4)

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "records/linelist.h"
#include "tables/airshift.h"
#include "tables/portablemath.h"
#include "tables/tables.h"
#include "tests/codechunks.h"
#include "tests/mpfrreference.h"

namespace {

// Converts the ends of the wavelength span to integer codes and lets worker threads draw chunks of
// that range from one shared CodeChunks. Each worker counts into its own Tally, so the counters
// need no locking, and main adds them up only after the joins. For each code the rounded results
// are compared with the MPFR reference first; the same arguments then go through the fast-path
// estimates and, on a stride, the exact path. The verdict rests on the counters, while the stored
// cases feed only the printout.
constexpr double SPAN_FIRST_NM = 10.0;
constexpr double SPAN_LAST_NM = 1.0e5;
constexpr int DEFAULT_THREADS = 4;
constexpr int MAX_THREADS = 64;
constexpr int32_t CODES_PER_CHUNK = 1 << 16;
constexpr size_t SHOWN_CASES = 40;
// Codes divisible by this are taken, so any 65536 consecutive codes hold 1024 of them, wherever
// they begin.
constexpr int32_t EXACT_PATH_STRIDE = 64;

enum class Quantity { EXP, LN_VACUUM, LN_AIR, EXACT_EXP, EXACT_LN, BOUND_EXP, BOUND_LN };

// A misrounded result, or a fast-path error beyond its bound (got = error / bound).
struct Misrounding {
  int32_t code;
  Quantity quantity;
  // The exponent x for the exponential's quantities, the wavelength for the logarithm's.
  double argument;
  double got;
  double expected;
};

struct Tally {
  uint64_t codes = 0;
  uint64_t expWrong = 0;
  uint64_t lnVacuumWrong = 0;
  uint64_t lnAirWrong = 0;
  // Counted only inside the expWrong branch, and reported without affecting the verdict.
  uint64_t wlairChanged = 0;  // codes whose WLAIR differs once WLVAC is right
  uint64_t expExactPath = 0;
  uint64_t lnExactPath = 0;  // of the vacuum and the air wavelengths
  // Counts codes, whereas exactPathWrong counts results, of which each such code has two; the
  // printout therefore doubles this one.
  uint64_t exactPathChecked = 0;
  uint64_t exactPathWrong = 0;
  uint64_t beyondBound = 0;
  double worstExpShare = 0.0;  // largest error / bound
  double worstLnShare = 0.0;
  std::vector<Misrounding> cases;

  // Counts add up, the two worst shares take the maximum. A field added to Tally must be merged
  // here too, or its per-thread values never reach the verdict line.
  void add(const Tally& t) {
    codes += t.codes;
    expWrong += t.expWrong;
    lnVacuumWrong += t.lnVacuumWrong;
    lnAirWrong += t.lnAirWrong;
    wlairChanged += t.wlairChanged;
    expExactPath += t.expExactPath;
    lnExactPath += t.lnExactPath;
    exactPathChecked += t.exactPathChecked;
    exactPathWrong += t.exactPathWrong;
    beyondBound += t.beyondBound;
    worstExpShare = std::max(worstExpShare, t.worstExpShare);
    worstLnShare = std::max(worstLnShare, t.worstLnShare);
    cases.insert(cases.end(), t.cases.begin(), t.cases.end());
  }
};

double airWavelength(double wlvac) { return wlvac + static_cast<double>(tio::airShiftOf(wlvac)); }

// One fast-path estimate: whether the exact path had to decide, and its
// error over its bound (above 1: a fault of the bound).
void tallyEstimate(int32_t code, Quantity quantity, double argument, const tio::PortableEstimate& e,
                   double relativeError, uint64_t* exactPath, double* worstShare, Tally& t) {
  // The bound is taken as absolute, so the relative error is scaled by the estimate first. With a
  // relative error of 1e-20, hi = 500 and a bound of 1e-17, the error is 5e-18 and the share 0.5.
  const double share = relativeError * std::fabs(e.hi) / e.bound;
  *exactPath += e.settled ? 0 : 1;
  *worstShare = std::max(*worstShare, share);
  // An error equal to its bound still passes. The case carries the share in place of a result, and
  // its expected value of 0.0 is never printed.
  if (share > 1.0) {
    t.beyondBound += 1;
    t.cases.push_back({code, quantity, argument, share, 0.0});
  }
}

void checkFastPath(int32_t code, double x, double wlvac, double wlair, Tally& t) {
  // The error is measured on hi and lo together, before any rounding to one double, since that is
  // what the bound is compared with.
  const tio::PortableEstimate e = tio::portableExpEstimate(x);
  tallyEstimate(code, Quantity::BOUND_EXP, x, e, mpfrreference::expRelativeError(x, e.hi, e.lo), &t.expExactPath,
                &t.worstExpShare, t);
  // Both logarithms feed the same counter and the same worst share, so one code can add two to
  // lnExactPath.
  for (double wl : {wlvac, wlair}) {
    const tio::PortableEstimate l = tio::portableLogEstimate(wl);
    tallyEstimate(code, Quantity::BOUND_LN, wl, l, mpfrreference::logRelativeError(wl, l.hi, l.lo), &t.lnExactPath,
                  &t.worstLnShare, t);
  }
}

// The correctly rounded values come from checkCode, which saves computing the reference twice. Of
// the two logarithms only the air one is run here.
void checkExactPath(int32_t code, double x, double wlair, double wlvacExpected, double lnAirExpected, Tally& t) {
  t.exactPathChecked += 1;
  const double expExact = tio::portableExpExactPath(x);
  if (expExact != wlvacExpected) {
    t.exactPathWrong += 1;
    t.cases.push_back({code, Quantity::EXACT_EXP, x, expExact, wlvacExpected});
  }
  const double lnExact = tio::portableLogExactPath(wlair);
  if (lnExact != lnAirExpected) {
    t.exactPathWrong += 1;
    t.cases.push_back({code, Quantity::EXACT_LN, wlair, lnExact, lnAirExpected});
  }
}

// The logarithms' references take the computed wlvac and wlair, not the correctly rounded ones. A
// misrounded exponential is thus counted once, as its own fault, and does not make the logarithms
// look wrong.
void checkCode(int32_t code, Tally& t) {
  const double x = static_cast<double>(code) * tio::WLCODESTEP;
  const double wlvac = tio::portableExp(x);
  const double wlvacExpected = mpfrreference::exp(x);
  const double wlair = airWavelength(wlvac);
  const double lnVacuum = tio::portableLog(wlvac);
  const double lnVacuumExpected = mpfrreference::log(wlvac);
  const double lnAir = tio::portableLog(wlair);
  const double lnAirExpected = mpfrreference::log(wlair);
  t.codes += 1;
  if (wlvac != wlvacExpected) {
    t.expWrong += 1;
    t.cases.push_back({code, Quantity::EXP, x, wlvac, wlvacExpected});
    if (airWavelength(wlvacExpected) != wlair) t.wlairChanged += 1;
  }
  if (lnVacuum != lnVacuumExpected) {
    t.lnVacuumWrong += 1;
    t.cases.push_back({code, Quantity::LN_VACUUM, wlvac, lnVacuum, lnVacuumExpected});
  }
  if (lnAir != lnAirExpected) {
    t.lnAirWrong += 1;
    t.cases.push_back({code, Quantity::LN_AIR, wlair, lnAir, lnAirExpected});
  }
  checkFastPath(code, x, wlvac, wlair, t);
  if (code % EXACT_PATH_STRIDE == 0) checkExactPath(code, x, wlair, wlvacExpected, lnAirExpected, t);
}

void checkChunks(CodeChunks<int32_t>& span, Tally& t) {
  int32_t begin = 0;
  int32_t end = 0;
  // Both ends of a chunk are inclusive, hence the <= below.
  while (span.take(&begin, &end)) {
    for (int32_t code = begin; code <= end; ++code) checkCode(code, t);
  }
}

const char* nameOf(Quantity q) {
  switch (q) {
    case Quantity::EXP: return "exp";
    case Quantity::LN_VACUUM: return "ln(vacuum)";
    case Quantity::LN_AIR: return "ln(air)";
    case Quantity::EXACT_EXP: return "exact-path exp";
    case Quantity::EXACT_LN: return "exact-path ln(air)";
    case Quantity::BOUND_EXP: return "fast-path exp";
    case Quantity::BOUND_LN: return "fast-path ln";
  }
  return "?";
}

// Text that is no number parses as 0 and, like 0 or 65, falls back to the default of 4 instead of
// stopping the run.
int threadCount(int argc, char** argv) {
  if (argc < 2) return DEFAULT_THREADS;
  const long n = std::strtol(argv[1], nullptr, 10);
  return n >= 1 && n <= MAX_THREADS ? static_cast<int>(n) : DEFAULT_THREADS;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t first = 0;
  int32_t last = 0;
  // Exit code 2 marks a span that could not be converted, apart from 1 for a failed check.
  if (!tio::wavelengthCode(SPAN_FIRST_NM, &first) || !tio::wavelengthCode(SPAN_LAST_NM, &last)) return 2;

  CodeChunks<int32_t> span(first, last, CODES_PER_CHUNK);
  const int threads = threadCount(argc, argv);
  // Sized before any thread starts, because the workers hold references to the elements; growing
  // the vector while they run would invalidate those.
  std::vector<Tally> tallies(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (Tally& t : tallies) workers.emplace_back(checkChunks, std::ref(span), std::ref(t));
  for (std::thread& w : workers) w.join();
  Tally total;
  for (const Tally& t : tallies) total.add(t);

  // The merged cases are in thread order, and which thread got which chunk varies; sorting lists
  // the lowest codes first.
  std::sort(total.cases.begin(), total.cases.end(),
            [](const Misrounding& a, const Misrounding& b) { return a.code < b.code; });
  for (size_t i = 0; i < total.cases.size() && i < SHOWN_CASES; ++i) {
    const Misrounding& m = total.cases[i];
    // For these two quantities got is a ratio, so it is printed as a multiple of the bound; the
    // others print as hexadecimal floats, which show every bit.
    if (m.quantity == Quantity::BOUND_EXP || m.quantity == Quantity::BOUND_LN) {
      std::printf("%s beyond its bound at code %" PRId32 ": argument %a, error %.3f times the bound\n",
                  nameOf(m.quantity), m.code, m.argument, m.got);
    } else {
      std::printf("misrounded %s at code %" PRId32 ": argument %a gives %a, correctly rounded %a\n", nameOf(m.quantity),
                  m.code, m.argument, m.got, m.expected);
    }
  }
  const uint64_t wrong = total.expWrong + total.lnVacuumWrong + total.lnAirWrong;
  const bool pass = wrong == 0 && total.exactPathWrong == 0 && total.beyondBound == 0;
  // The logarithm's percentage is over 2 * codes, as each code has two: 50 exact paths in 1000
  // codes give 2.5 %.
  const double codes = static_cast<double>(total.codes);
  std::printf(
      "mathcheck: %s, codes %" PRId32 "..%" PRId32 " (%" PRIu64 ", 10 nm to 100 um, %d threads): misrounded exp %" PRIu64
      ", ln(vacuum) %" PRIu64 ", ln(air) %" PRIu64 "; exact path taken by exp %" PRIu64 " (%.4f %%), ln %" PRIu64
      " (%.5f %%); exact path alone wrong %" PRIu64 " of %" PRIu64 "; largest fast-path error / bound exp %.3f, ln %.3f"
      "; WLAIR changed by a correct exp at %" PRIu64 " codes\n",
      pass ? "PASS" : "FAIL", first, last, total.codes, threads, total.expWrong, total.lnVacuumWrong, total.lnAirWrong,
      total.expExactPath, 100.0 * static_cast<double>(total.expExactPath) / codes, total.lnExactPath,
      100.0 * static_cast<double>(total.lnExactPath) / (2 * codes), total.exactPathWrong, 2 * total.exactPathChecked,
      total.worstExpShare, total.worstLnShare, total.wlairChanged);
  return pass ? 0 : 1;
}
