#!/usr/bin/env bash
# The packager's build: g++ in Release (-O3), warnings as errors, and the
# whole test suite on it.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DTIOCONV_WERROR=ON
cmake --build build-release -j4
ctest --test-dir build-release --output-on-failure -j4
