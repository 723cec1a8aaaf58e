#!/usr/bin/env bash
# The benchmark driver on small inputs, so that it keeps working: it builds
# what it measures, generates the inputs with tiogen, runs both modes and both
# floors, and checks that the two modes write the same bytes. The figures of
# such a short run mean little; bench/README.md holds the real ones.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The driver configures build-bench/ itself; configured first, it keeps
# warnings as errors there too.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIOCONV_WERROR=ON >/dev/null
python3 bench/run_benchmarks.py --sizes 20000 --default-sizes 20000 --pairs 1 --callgrind '' --work "$work" | tee "$work/table.txt"
if grep -q ' NO$' "$work/table.txt"; then
  echo "block-buffered mode wrote other bytes than the default mode" >&2
  exit 1
fi
