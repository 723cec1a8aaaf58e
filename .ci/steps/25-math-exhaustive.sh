#!/usr/bin/env bash
# The portable exponential and logarithm against MPFR on every wavelength
# code from 10 nm to 100 um: exp of the code, ln of the vacuum and of the air
# wavelength (tests/mathcheck, 4 threads, about two minutes here). Fails on
# any misrounded result, on any fast-path error beyond its proven bound, or
# when MPFR is missing and mathcheck was not built. Then the conversion's
# wavelength fast paths against the exponential and logarithm they stand in
# for, on every code a run may convert (tests/fastpathcheck, 4 threads,
# about seven minutes here):
# fails on any bit of FREQ, IGRID or a compact record that differs, and on
# any bracket that misses its value.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build >/dev/null
cmake --build build --target mathcheck fastpathcheck -j4
if [ ! -x build/tests/mathcheck ]; then
  echo "25-math-exhaustive: build/tests/mathcheck was not built (is libmpfr-dev installed?)" >&2
  exit 1
fi
start=$(date +%s)
build/tests/mathcheck 4
echo "25-math-exhaustive: mathcheck passed in $(( $(date +%s) - start )) s"
start=$(date +%s)
build/tests/fastpathcheck 4
echo "25-math-exhaustive: fastpathcheck passed in $(( $(date +%s) - start )) s"
