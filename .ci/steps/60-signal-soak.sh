#!/usr/bin/env bash
# Signal soak: runs of both modes stopped by every handled signal, by SIGTERM
# twice within 200 us (and by SIGKILL, counted apart) at random moments;
# fails on a cut, lost or doubled record or a changed control record.
# Bounded: at most 400 runs, no run started after 120 s; about two and a half
# minutes in all. The seed is printed; --seed repeats a soak's moments.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build >/dev/null
cmake --build build -j4 --target tioconv tiogen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tests/signal_soak.py --runs 400 --seconds 120 \
  --tioconv build/tioconv --tiogen build/tools/tiogen --work "$work"
