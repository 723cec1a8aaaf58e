// Exhaustive check of the portable exponential and logarithm against MPFR
// over every wavelength code from 10 nm to 100 µm: for each code IWL,
// WLVAC = portableExp(IWL * WLCODESTEP), ln WLVAC and ln WLAIR with
// WLAIR = WLVAC + double(airShiftOf(WLVAC)), each compared bit for bit with
// the correctly rounded result. Prints one verdict line with the counts and
// exits 1 on any misrounded result.
//
// Usage: mathcheck [threads]   (default 4)

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "records/linelist.h"
#include "tables/airshift.h"
#include "tables/portablemath.h"
#include "tables/tables.h"
#include "tests/mpfrreference.h"

namespace {

constexpr double SPAN_FIRST_NM = 10.0;
constexpr double SPAN_LAST_NM = 1.0e5;
constexpr int DEFAULT_THREADS = 4;
constexpr int MAX_THREADS = 64;
constexpr int32_t CODES_PER_CHUNK = 1 << 16;
constexpr size_t SHOWN_CASES = 40;

enum class Quantity { EXP, LN_VACUUM, LN_AIR };

struct Misrounding {
  int32_t code;
  Quantity quantity;
  double argument;
  double got;
  double expected;
};

struct Tally {
  uint64_t codes = 0;
  uint64_t expWrong = 0;
  uint64_t lnVacuumWrong = 0;
  uint64_t lnAirWrong = 0;
  uint64_t wlairChanged = 0;  // codes whose WLAIR differs once WLVAC is right
  std::vector<Misrounding> cases;

  void add(const Tally& t) {
    codes += t.codes;
    expWrong += t.expWrong;
    lnVacuumWrong += t.lnVacuumWrong;
    lnAirWrong += t.lnAirWrong;
    wlairChanged += t.wlairChanged;
    cases.insert(cases.end(), t.cases.begin(), t.cases.end());
  }
};

double airWavelength(double wlvac) { return wlvac + static_cast<double>(tio::airShiftOf(wlvac)); }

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
}

// Threads take chunks of codes in turn from a shared cursor.
struct Span {
  int32_t first;
  int32_t last;
  std::mutex mutex;
  int32_t next;
  bool take(int32_t* begin, int32_t* end) {
    std::lock_guard<std::mutex> lock(mutex);
    if (next > last) return false;
    *begin = next;
    *end = next + std::min(CODES_PER_CHUNK - 1, last - next);
    next = *end + 1;
    return true;
  }
};

void checkChunks(Span& span, Tally& t) {
  int32_t begin = 0;
  int32_t end = 0;
  while (span.take(&begin, &end)) {
    for (int32_t code = begin; code <= end; ++code) checkCode(code, t);
  }
}

const char* nameOf(Quantity q) {
  switch (q) {
    case Quantity::EXP: return "exp";
    case Quantity::LN_VACUUM: return "ln(vacuum)";
    case Quantity::LN_AIR: return "ln(air)";
  }
  return "?";
}

int threadCount(int argc, char** argv) {
  if (argc < 2) return DEFAULT_THREADS;
  const long n = std::strtol(argv[1], nullptr, 10);
  return n >= 1 && n <= MAX_THREADS ? static_cast<int>(n) : DEFAULT_THREADS;
}

}  // namespace

int main(int argc, char** argv) {
  tio::buildLookupTables();
  int32_t first = 0;
  int32_t last = 0;
  if (!tio::wavelengthCode(SPAN_FIRST_NM, &first) || !tio::wavelengthCode(SPAN_LAST_NM, &last)) return 2;

  Span span{first, last, {}, first};
  const int threads = threadCount(argc, argv);
  std::vector<Tally> tallies(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (Tally& t : tallies) workers.emplace_back(checkChunks, std::ref(span), std::ref(t));
  for (std::thread& w : workers) w.join();
  Tally total;
  for (const Tally& t : tallies) total.add(t);

  std::sort(total.cases.begin(), total.cases.end(),
            [](const Misrounding& a, const Misrounding& b) { return a.code < b.code; });
  for (size_t i = 0; i < total.cases.size() && i < SHOWN_CASES; ++i) {
    const Misrounding& m = total.cases[i];
    std::printf("misrounded %s at code %" PRId32 ": argument %a gives %a, correctly rounded %a\n", nameOf(m.quantity),
                m.code, m.argument, m.got, m.expected);
  }
  const uint64_t wrong = total.expWrong + total.lnVacuumWrong + total.lnAirWrong;
  std::printf(
      "mathcheck: %s, codes %" PRId32 "..%" PRId32 " (%" PRIu64 ", 10 nm to 100 um, %d threads): misrounded exp %" PRIu64
      ", ln(vacuum) %" PRIu64 ", ln(air) %" PRIu64 "; WLAIR changed by a correct exp at %" PRIu64 " codes\n",
      wrong == 0 ? "PASS" : "FAIL", first, last, total.codes, threads, total.expWrong, total.lnVacuumWrong,
      total.lnAirWrong, total.wlairChanged);
  return wrong == 0 ? 0 : 1;
}
