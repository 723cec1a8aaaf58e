#!/usr/bin/env bash
# Rerun soak: runs of both modes, on outputs that already hold records of
# earlier LINOUT 0 and LINOUT -1 runs, stopped at random moments by SIGTERM,
# SIGKILL or SIGTERM twice, then run again plainly (following the command a
# refusal names) until one exits 0; fails unless every final state is byte
# for byte an uninterrupted run's and nothing is left beside the unit files
# (a SIGKILL inside the journal's removal, which no run can tell apart from
# an end, is shown but not failed).
# 120 stops, about two minutes. The seed is printed; --seed repeats a soak's
# moments.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build >/dev/null
cmake --build build -j4 --target tioconv tiogen tiodump >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tests/rerun_soak.py --runs 120 \
  --tioconv build/tioconv --tiogen build/tools/tiogen --tools build/tools --work "$work"
