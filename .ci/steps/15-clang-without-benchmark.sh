#!/usr/bin/env bash
# clang, warnings as errors, on a machine without Google Benchmark (the
# package is hidden from CMake): the configure says the benchmarks are
# skipped, everything else builds, and the test suite passes.
set -euo pipefail
cd "$(dirname "$0")/../.."

configure=$(cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DTIOCONV_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
printf '%s\n' "$configure"
grep -qF "Google Benchmark not found: bench/bench_*.cpp skipped" <<<"$configure" ||
  { echo "15-clang: the configure did not say that the benchmarks are skipped" >&2; exit 1; }
cmake --build build-clang -j4
[ ! -e build-clang/bench/bench_startup ] ||
  { echo "15-clang: bench_startup was built without Google Benchmark" >&2; exit 1; }
ctest --test-dir build-clang --output-on-failure -j4
