// Cost per call of the portable exponential and logarithm on the arguments a
// run meets: wavelength codes drawn at random from 10 nm to 100 um, and the
// per-line chain exp, air shift, ln of the air wavelength. Each figure is the
// time of 4096 independent calls divided by 4096 (items_per_second inverted).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "records/linelist.h"
#include "tables/airshift.h"
#include "tables/portablemath.h"
#include "tables/tables.h"
#include "tools/random.h"

namespace {

constexpr int ARGUMENTS = 4096;
constexpr int32_t FIRST_CODE = 4605171;  // 10 nm
constexpr int32_t LAST_CODE = 23025857;  // 100 um

struct Arguments {
  std::array<double, ARGUMENTS> exponents;
  std::array<double, ARGUMENTS> wavelengths;  // air
  Arguments() {
    tiogen::Random random(14);
    for (int i = 0; i < ARGUMENTS; ++i) {
      const int32_t code = FIRST_CODE + static_cast<int32_t>(random.below(LAST_CODE - FIRST_CODE + 1));
      exponents[i] = static_cast<double>(code) * tio::WLCODESTEP;
      const double wlvac = tio::WLVAC(code);
      wavelengths[i] = wlvac + static_cast<double>(tio::airShiftOf(wlvac));
    }
  }
};

const Arguments& arguments() {
  static const Arguments a;
  return a;
}

void BM_PortableExp(benchmark::State& state) {
  const Arguments& a = arguments();
  for (auto _ : state) {
    for (double x : a.exponents) benchmark::DoNotOptimize(tio::portableExp(x));
  }
  state.SetItemsProcessed(state.iterations() * ARGUMENTS);
}
BENCHMARK(BM_PortableExp);

void BM_PortableLog(benchmark::State& state) {
  const Arguments& a = arguments();
  for (auto _ : state) {
    for (double x : a.wavelengths) benchmark::DoNotOptimize(tio::portableLog(x));
  }
  state.SetItemsProcessed(state.iterations() * ARGUMENTS);
}
BENCHMARK(BM_PortableLog);

// A line's wavelengths as the conversion computes them.
void BM_LineWavelengths(benchmark::State& state) {
  const Arguments& a = arguments();
  for (auto _ : state) {
    for (double x : a.exponents) {
      const double wlvac = tio::portableExp(x);
      benchmark::DoNotOptimize(tio::portableLog(wlvac + static_cast<double>(tio::airShiftOf(wlvac))));
    }
  }
  state.SetItemsProcessed(state.iterations() * ARGUMENTS);
}
BENCHMARK(BM_LineWavelengths);

}  // namespace

BENCHMARK_MAIN();
